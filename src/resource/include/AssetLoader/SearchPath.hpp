#pragma once

#include "Refusal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// \file
/// The search path: folders and archives mounted over the archive at
/// ArchivePath, for patches and mods. A lookup (OpenFile, FileData,
/// AssetStream, FindAsset, ExplainLookup, ListAssets) tries, in order:
///   1. the working directory, the name unchanged (unless
///      SetWorkingDirectorySearched(false));
///   2. each mounted place, in search order;
///   3. the archive at ArchivePath.
/// The first place that serves the name wins; a place that does not (the name
/// missing there, refused by a check, a read that fails, or a place that is
/// gone) passes the lookup on to the next.
///
/// Every mounted place, folder or archive, and the archive at ArchivePath
/// follow one name rule: the name goes through NormalizeArchivePath, the
/// prefix is taken off (ASCII letters folded), and the rest is matched
/// ignoring ASCII letter case. An archive takes its first match in directory
/// order, every check made; a backslash in a stored entry name counts as a
/// slash ("Data\levels\x.lvl", as some Windows tools store it, is
/// "Data/levels/x.lvl"). A folder serves a regular file: the exact spelling
/// when it is one; else it tries, level by level, the spelling asked for first
/// and then the other names there that fold alike in byte order, going back a
/// level where one leads to no file, and serves the first file it reaches (a
/// directory of the asset's spelling stops nothing). Of names that fold alike,
/// asset-tool pack writes the least in byte order first, so that its archive
/// serves that one for every spelling; the folder does too, unless the name
/// asked for spells some level exactly as a later name does and the least does
/// not: with "Data/Case.PNG" and "Data/case.png" both there, a lookup of
/// "Data/case.png" gets that file loose and "Data/Case.PNG" packed. What no
/// entry of the folder packed could match, a folder does not look up: a rest
/// (the prefix taken off) with a "." or an empty segment, or of 256 bytes or
/// more. A rest that would leave a folder (a ".." segment, a leading slash or
/// backslash, a drive letter) is not looked up there, and a file is served
/// from a folder only when it lies inside it with links resolved: links that
/// stay inside are followed. A name ending in '/' names a folder and is served
/// by no place.
///
/// A link out of a mounted folder is refused from its text, whether or not
/// its target exists (Refusal::LinkLeavesFolder): nothing it leads to is
/// opened. On Windows a symbolic link or junction below a mounted folder
/// counts as leading out: its target is not read.
///
/// Nothing is cached: every lookup opens the places it tries, so a patch
/// dropped in, a folder edited or an archive rewritten is seen at the next
/// call. The search path is process-wide, changed and read under
/// ResourceMutex: Mount and Unmount may run on any thread while lookups and
/// streams run, and a lookup sees the search path whole, before or after a
/// change. With nothing mounted, lookups are exactly as without a search path.
///
/// A typical game mounts its patches at start, newest first:
/// \code
/// assetloader::Mount("patches/1.1.zip");                          // over Data.zip
/// assetloader::Mount("mods/better-music");                        // over the patch
/// assetloader::Mount("fallback.zip", "", assetloader::MountOrder::Last);
/// \endcode

namespace assetloader
{
/// Where Mount puts a place among those mounted so far.
enum class MountOrder
{
    First, ///< before every place mounted so far: a patch over what is there
    Last,  ///< after them: a fallback
};

/// Adds a folder or an archive to the places a lookup tries after the working
/// directory and before the archive at ArchivePath. Takes ResourceMutex.
///
/// A relative path is made absolute against the working directory now: the
/// place stays where it was when the game changes directory. Links in it are
/// left as they are, so a link re-pointed later (`current` to another
/// version) is followed at the next lookup. MountedPlaces, AssetInfo::place
/// and the reports name the place by `path` as given.
/// \param path a folder, or an archive the loader can open now, whose entries
/// are stored or compressed with deflate, bzip2, LZMA, xz or Zstandard (as
/// ArchivePath's); relative to the working directory now.
/// \param prefix "": the place answers every name; "Data/": it answers the
/// names that begin with "Data/", looked up in the place without that prefix
/// (a prefix without its trailing slash gets one).
/// \return false, changing nothing, for a path that is neither a folder nor an
/// archive the loader can open now, a place mounted already, or a prefix with
/// a backslash, a ".." segment or a leading slash. TryMount says which. A
/// place is mounted already when `path` is spelled as a mounted place was
/// (".", ".." and doubled or trailing separators aside: "mods/" is "mods",
/// even once the working directory has changed and it names another folder,
/// as MountedPlaces gives the spelling), names the absolute path a mounted
/// place was given, or leads, links resolved, where a mounted place led when
/// it was mounted or leads now.
/// \param order MountOrder::First (the default) searches the place before
/// every place mounted so far, MountOrder::Last after them.
/// \warning Never call it while holding ResourceMutex.
bool Mount(const std::string& path, const std::string& prefix = "", MountOrder order = MountOrder::First);

/// Which of Mount's checks refused, for tools that say why.
enum class MountRefusal
{
    None,            ///< mounted
    EmptyPath,       ///< the path is ""
    PrefixBackslash, ///< the prefix holds a backslash
    PrefixParent,    ///< the prefix holds a ".." segment
    PrefixAbsolute,  ///< the prefix begins with a slash or a drive letter
    MountedAlready,  ///< the same place, however spelled (see Mount's return)
    NotAPlace,       ///< neither a folder nor an archive the loader can open now
};
/// What TryMount did: mounted, or the check that refused.
struct MountVerdict
{
    MountRefusal refusal = MountRefusal::None; ///< None when the place was mounted
    Refusal archive = Refusal::None;           ///< NotAPlace: why the path does not open as an archive
};
/// Mount, saying which check refused; Mount(...) is TryMount(...).refusal == None.
/// \param path as for Mount.
/// \param prefix as for Mount.
/// \param order as for Mount.
/// \return the verdict; put it in words with DescribeMountVerdict.
MountVerdict TryMount(const std::string& path, const std::string& prefix = "", MountOrder order = MountOrder::First);
/// The verdict in words, e.g. "neither a folder nor an archive the loader can
/// open: no such file".
/// \param verdict as TryMount gave it.
/// \return one line without a newline; "mounted" for MountRefusal::None.
std::string DescribeMountVerdict(const MountVerdict& verdict);

/// Takes a place off the search path. Takes ResourceMutex.
/// \param path the place as mounted, however spelled: any path that Mount
/// would call mounted already ("mods", "./mods/", its absolute path, a link to
/// it). Each path MountedPlaces gives unmounts its place, whatever has
/// happened since to the working directory, to links on the way, or to the
/// place itself (a folder removed): `for (p : MountedPlaces()) Unmount(p)`
/// leaves nothing mounted. Where `path` names more than one place, the one
/// spelled so goes first, then the one given that absolute path, then the
/// first in search order.
/// \return false when `path` names no mounted place.
bool Unmount(const std::string& path);

/// The mounted places.
/// \return their paths in search order, spelled as Mount was given them (a
/// relative path stays relative, though the place is where it was at Mount);
/// each unmounts its place.
std::vector<std::string> MountedPlaces();

/// Whether lookups try the working directory first (the default, true), with
/// the name unchanged. With false a lookup, and ListAssets, start at the
/// mounted places: a game that keeps to its archives and mods then serves
/// nothing from wherever it was started, "/etc/hostname" and "../x" included.
/// \param searched false to start every lookup at the mounted places.
/// \warning By default a name such as "/etc/hostname" or "../x" is served from
/// anywhere on disk, as the working directory's rule has it.
void SetWorkingDirectorySearched(bool searched);

/// Where a lookup would serve a name from now, as FindAsset gives it.
struct AssetInfo
{
    std::string place;  ///< the path as given to Mount, "." for the working directory, or ArchivePath
    std::string name;   ///< the name as that place stores it
    std::uint64_t size; ///< the content's length
    bool packed;        ///< an archive entry
};

/// The place, stored name and size a lookup would serve now, after every check
/// that comes before the data. Takes ResourceMutex; prints nothing, calls no
/// handler (not-found or refusal).
/// \param name as for OpenFile.
/// \return the place, or nullopt when no place serves the name.
/// \warning It reads no content: a place whose data later fails its CRC (or a
/// read) is still named here, while OpenFile passes over it to the next place.
/// Nor does it apply the asset limits (AssetLimits), which only whole loads
/// do: an entry above them is named here, as AssetStream serves it, while
/// OpenFile and LoadAsset pass over it.
std::optional<AssetInfo> FindAsset(const std::string& name);

/// The names a lookup can serve directly under `folder`, across every place of
/// the search path: full names ("Data/levels/one.lvl"), sorted byte by byte,
/// and, unless `recursive`, the subfolders that hold such a name, each once
/// and ending in '/'; with `recursive`, every name below the folder. `folder`
/// is normalised as a lookup normalises a name ("" is the root; "Data",
/// "Data/" and "Data" with a trailing backslash are the same) and matched as each place matches
/// names: in a mounted folder, every folder whose name folds like it is listed
/// ("Data/levels", "Data/LEVELS", ...). Names that differ only in ASCII letter
/// case appear once, spelled as the first place in search order spells them
/// (an archive: its first in directory order; a folder: the least in byte
/// order, as the folder packed lists it). Every name listed is one FindAsset
/// finds (an entry stored with backslashes is listed with slashes); left out
/// are archive entries no lookup can reach (256 bytes or more, "/.." with a
/// backslash counted as a slash, one that a prefix makes another name,
/// hidden by an earlier entry of the same folded name), folder entries, and on
/// disk what a lookup passes over (a directory as a file, a FIFO, a device;
/// in a mounted folder also a link out of it, a name of 256 bytes or more, and
/// all under a `folder` with a "." or empty segment). Folders are walked without ResourceMutex
/// held, and a link loop ends the walk down that way. Prints nothing.
/// \param folder the folder to list, as a name: "Data/levels".
/// \param recursive false: the names directly under it and its subfolders;
/// true: every name below it.
/// \return the names, sorted byte by byte.
/// \warning It reads no content and checks names only: a listed asset can still
/// fail to load (an unsupported method, a broken local header or data).
std::vector<std::string> ListAssets(const std::string& folder, bool recursive = false);
} // namespace assetloader
