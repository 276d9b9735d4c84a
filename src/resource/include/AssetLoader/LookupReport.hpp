#pragma once

#include "Refusal.hpp"

#include <cstdint>
#include <string>
#include <vector>

// For tools that help whoever packs an archive: why a lookup serves a name or
// not, and what the loader makes of every entry of an archive. The answers
// come from the checks the lookup itself makes, along the same path; games need
// none of this, and OpenFile prints none of it.

namespace assetloader
{
// What one place of the search path made of the name.
struct PlaceReport
{
    std::string path;     // ".", the mounted path, or ArchivePath (empty when null)
    std::string prefix;   // a mounted place's, "" or ending in '/'
    bool folder = false;  // the working directory or a mounted folder; else an archive
    bool mounted = false; // on the search path (not the working directory or ArchivePath)
    bool tried = false;   // false when an earlier place served or the lookup threw
    bool served = false;
    std::string lookedUpAs; // the name as this place looked for it
    Refusal refusal = Refusal::None;
    std::uint32_t detail = 0;
    bool indexUsed = false; // the archive's lookup index found the entry, or found none
    bool matched = false;   // an archive entry matched, or a folder found the name in another case
    std::string matchedName;
    std::uint64_t matchedIndex = 0; // its place in the directory, as the directory's walk finds it
    /// Found through the index at a central header the directory's walk does
    /// not reach, which has no place in the directory: matchedIndex is 0.
    bool matchedUnlisted = false;
    std::vector<std::string> nearestNames; // an archive where no entry matched
};

// A lookup as OpenFile would run it now, from the current directory.
struct LookupReport
{
    std::string name; // as asked
    bool served = false;
    std::uint64_t size = 0; // when served

    // Every place in search order: the working directory (unless it is left
    // out), each mounted place, the archive at ArchivePath, the last.
    std::vector<PlaceReport> places;
};

// Holds ResourceMutex as OpenFile does, reads what OpenFile would read and
// prints nothing. Memory running out is reported as Refusal::TooLarge.
LookupReport ExplainLookup(const std::string& name);
// The report in a few lines of text, for people.
std::string ToText(const LookupReport& report);

// A name as the reports print it: in double quotes, with quotes, backslashes
// and control bytes escaped.
std::string QuotedName(const std::string& name);

// Every entry of an archive, read as the loader would read it once found.
struct EntryVerdict
{
    std::uint64_t index = 0;
    std::string name; // as stored, every byte
    std::uint64_t size = 0;
    Refusal refusal = Refusal::None;
    std::uint32_t detail = 0;
    // Its data overlaps an earlier entry's without being the same data, as
    // only a zip bomb's does: checked up to the read, but not read.
    bool overlaps = false;
    std::uint64_t overlapsIndex = 0;
};
struct ArchiveVerdict
{
    Refusal archive = Refusal::None; // not None: the archive cannot be read at all
    std::vector<EntryVerdict> entries;
    // The directory ended before its last entry: the entries after it are lost.
    Refusal directoryEnd = Refusal::None;

    // The archive's lookup index, which lookups use instead of scanning the
    // directory while it describes the archive.
    enum class Index
    {
        None,      // it has none
        Stale,     // written for the archive before another tool changed it: not used
        Agrees,    // it holds exactly the directory's entries
        Disagrees, // used, and not the directory's: a lookup through it can miss
    };
    Index index = Index::None;
    /// With Disagrees: for some name, a lookup through the index takes a
    /// central header that the directory's walk does not reach (one hidden in
    /// another record's bytes, as in its comment), and serves it where that
    /// entry's own checks pass: an entry that unzip, zipfile or 7z never list.
    bool indexServesUnlisted = false;
};
// Entries that share the same data are read once.
ArchiveVerdict CheckArchive(const std::string& path);

// Why a stored entry name can never be the answer to a lookup, or null when a
// lookup can reach it. A lookup name is normalised first (no backslash, no
// "/.."), and names of 256 bytes or more never match. As in the lookup, a
// stored name ends at its first NUL.
const char* UnreachableEntryName(const std::string& stored);

// The stored name as the lookup compares it: up to its first NUL, ASCII
// letters folded to upper case. Two entries with the same folded name are the
// same to a lookup, and the first in the directory wins.
std::string FoldedEntryName(const std::string& stored);
} // namespace assetloader
