#pragma once

#include "Refusal.hpp"

#include <cstdint>
#include <string>
#include <vector>

/// \file
/// For tools that help whoever packs an archive: why a lookup serves a name or
/// not, and what the loader makes of every entry of an archive. The answers
/// come from the checks the lookup itself makes, along the same path; games need
/// none of this, and OpenFile prints none of it. asset-tool's why and check are
/// built on ExplainLookup, ToText and CheckArchive.

namespace assetloader
{
/// What one place of the search path made of the name.
struct PlaceReport
{
    std::string path;                ///< ".", the path as given to Mount, or ArchivePath (empty when null)
    std::string prefix;              ///< a mounted place's, "" or ending in '/'
    bool folder = false;             ///< the working directory or a mounted folder; else an archive
    bool mounted = false;            ///< on the search path (not the working directory or ArchivePath)
    bool tried = false;              ///< false when an earlier place served or the lookup threw
    bool served = false;             ///< this place served the name
    std::string lookedUpAs;          ///< the name as this place looked for it
    Refusal refusal = Refusal::None; ///< why it did not serve; None when it served or was not tried
    std::uint32_t detail = 0;        ///< the refusal's detail: the method's number for UnsupportedMethod
    bool indexUsed = false;          ///< the archive's lookup index found the entry, or found none
    bool matched = false;            ///< an archive entry matched, or a folder found the name in another case
    std::string matchedName;         ///< the entry's stored name, or the spelling the folder found
    std::uint64_t matchedIndex = 0;  ///< its place in the directory, as the directory's walk finds it
    /// Found through the index at a central header the directory's walk does
    /// not reach, which has no place in the directory: matchedIndex is 0.
    bool matchedUnlisted = false;
    /// An archive where no entry matched: the names nearest the one asked for,
    /// each spelled as a lookup asks for it (the prefix first, slashes for a
    /// stored name's backslashes), so that a lookup of it matches its entry.
    std::vector<std::string> nearestNames;
};

/// A lookup as OpenFile would run it now, from the current directory.
struct LookupReport
{
    std::string name;       ///< as asked
    bool served = false;    ///< some place served it
    std::uint64_t size = 0; ///< the content's length, when served

    /// Every place in search order: the working directory (unless it is left
    /// out), each mounted place, the archive at ArchivePath, the last.
    std::vector<PlaceReport> places;
};

/// Runs the lookup of `name` as OpenFile would run it now and says what each
/// place made of it. Holds ResourceMutex as OpenFile does and reads what
/// OpenFile would read (and, where a lookup index found the entry, the
/// directory up to it, to number it as the directory does).
/// \param name as for OpenFile.
/// \return the report; memory running out is reported as Refusal::TooLarge.
/// \warning Prints nothing and calls no handler (not-found or refusal), even
/// on a miss.
LookupReport ExplainLookup(const std::string& name);
/// The report in a few lines of text, for people: the lines asset-tool why
/// prints.
/// \param report as ExplainLookup gave it.
/// \return the lines, each ending in a newline; names quoted with QuotedName.
std::string ToText(const LookupReport& report);

/// Which of the asset limits (as SetAssetLimits set them) keeps a whole load
/// from taking an archive entry of these recorded sizes; what asset-tool pack
/// warns of.
/// \param size the entry's recorded (uncompressed) size.
/// \param compressedSize its compressed size, as recorded.
/// \return Refusal::AboveWholeAssetLimit, Refusal::AboveRatioLimit, or
/// Refusal::None within both.
Refusal AboveAssetLimits(std::uint64_t size, std::uint64_t compressedSize);

/// A name as the reports print it: in double quotes, with quotes, backslashes,
/// control bytes and bytes that are not UTF-8 escaped, so that a hostile name
/// cannot reach a terminal raw.
/// \param name any bytes.
/// \return the quoted name.
std::string QuotedName(const std::string& name);

/// One entry of an archive, read as the loader would read it once found.
struct EntryVerdict
{
    std::uint64_t index = 0;         ///< its place in the directory, from 0
    std::string name;                ///< as stored, every byte
    std::uint64_t size = 0;          ///< the content's recorded length
    Refusal refusal = Refusal::None; ///< why a lookup that matched it would not serve it; None: served
    std::uint32_t detail = 0;        ///< the refusal's detail: the method's number for UnsupportedMethod
    /// Its data overlaps an earlier entry's without being the same data, as
    /// only a zip bomb's does: checked up to the read, but not read.
    bool overlaps = false;
    std::uint64_t overlapsIndex = 0; ///< with overlaps: the earlier entry's index
    /// The frames its data is packed in, each decoded alone and their pieces
    /// matching its CRC: as asset-tool pack writes an entry above the frame
    /// size (docs/zip-support.md lists the tables); 0 for an entry without.
    std::uint64_t frames = 0;
    /// Why its frame table does not describe its data, in words (frames is
    /// then 0); empty when it does or there is none. The entry is read as
    /// the one stream it is all the same: every other reader ignores the
    /// table.
    std::string framesWrong;
};
/// What the loader makes of a whole archive, as CheckArchive gives it.
struct ArchiveVerdict
{
    Refusal archive = Refusal::None;   ///< not None: the archive cannot be read at all
    std::vector<EntryVerdict> entries; ///< every entry the directory lists, in its order
    /// The directory ended before its last entry: the entries after it are lost.
    Refusal directoryEnd = Refusal::None;

    /// The archive's lookup index, which lookups use instead of scanning the
    /// directory while it describes the archive.
    enum class Index
    {
        None,      ///< it has none
        Stale,     ///< written for the archive before another tool changed it: not used
        Agrees,    ///< it holds exactly the directory's entries
        Disagrees, ///< used, and not the directory's: a lookup through it can miss
    };
    Index index = Index::None; ///< what the archive's index is
    /// With Disagrees: for some name, a lookup through the index takes a
    /// central header that the directory's walk does not reach (one hidden in
    /// another record's bytes, as in its comment), and serves it where that
    /// entry's own checks pass: an entry that unzip, zipfile or 7z never list.
    bool indexServesUnlisted = false;
};
/// Reads every entry of the archive at `path` as a lookup reads an entry it
/// found, every check made, CRC included, and gives each its Refusal. Entries
/// that share the same data are read once. Takes no lock and reads no search
/// path: it is about this one file.
/// \param path the archive, relative to the working directory.
/// \return the verdict; ArchiveVerdict::archive says when the file is not an
/// archive the loader can read.
ArchiveVerdict CheckArchive(const std::string& path);

/// Why a stored entry name can never be the answer to a lookup. A lookup name
/// is normalised first (no backslash, no "/.."), so a stored name holding
/// "/.." never matches, a stored backslash counting as a slash ("Data\..\x"
/// holds one; "Data\levels\x.lvl" is reached as "Data/levels/x.lvl"); names
/// of 256 bytes or more never match. As in the lookup, a stored name ends at
/// its first NUL.
/// \param stored the name as the central header stores it.
/// \return the reason in words, or null when a lookup can reach the name.
const char* UnreachableEntryName(const std::string& stored);

/// The stored name as the lookup compares it: up to its first NUL, ASCII
/// letters folded to upper case and each backslash made a slash. Two entries
/// with the same folded name are the same to a lookup ("Data\x.png" and
/// "DATA/X.PNG"), and the first in the directory wins.
/// \param stored the name as the central header stores it.
/// \return the folded name.
std::string FoldedEntryName(const std::string& stored);
} // namespace assetloader
