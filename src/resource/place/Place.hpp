#pragma once

// place/: the kinds of place a lookup tries, one unit each: the working
// directory (WorkingDirectory.cpp), a mounted folder (MountedFolder.cpp) and
// an archive, mounted or at ArchivePath (ArchivePlace.cpp). Each finds a name,
// lists what it serves under a folder, and says what it is; the lookup order
// and the search path know nothing of their kinds. The rules that a mounted
// folder shares with pack (FolderRules: where a name may lead, links that stay
// inside) and the walk over a folder (FolderWalk) are here too, written once,
// and what a place records of a name for the reports (PlaceStep). The lookup
// order is above, in lookup/; the archive's name rules below, in zip/.
//
// The one name rule of the mounted places and ArchivePath: the name goes
// through NormalizeArchivePath, the place's prefix is taken off, ASCII letters
// folded, and the rest is looked up ignoring ASCII letter case. Of names that
// fold alike an archive takes its first in directory order; a folder the first
// as ForEachFoldedPath orders them (level by level, the spelling asked for,
// then byte order). pack writes them in byte order, so loose and packed serve
// the same one unless the name asked spells a level exactly as a later name
// does and the least does not (SearchPath.hpp says it for users). A folder looks up
// no rest that no packed entry could match: a "." or empty segment, 256 bytes
// or more. The working directory takes the caller's name unchanged.

#include "content/ContentLocation.hpp"
#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace assetloader::detail
{
class Listing;
struct PlaceStep;

// A found asset: the file it is read from, opened, where in it, and its name
// as the place stores it (the path in a folder, the entry's stored name).
struct AssetSource
{
    RegularFile file{nullptr};
    ContentLocation content;
    std::string storedName;
    // Checks left for the caller to make on `file` (FileChecks::Remaining);
    // they find where the content starts, and may read and keep the data.
    // Empty when every check is made.
    std::function<Reason(RegularFile& file, ContentLocation& content)> remaining;
};

// When an archive's entry gets the checks that read nothing but the opened
// archive (minizip's, and the local header's): before Find returns, or left
// in AssetSource::remaining for a caller that reads the data whole next
// (ReadFound), which then reads the local header and the data in one call: a
// load makes them once it has released the lock, OpenFile under it.
enum class FileChecks
{
    InFind,
    Remaining,
};

// A place a lookup tries. Immutable once made, so that a lookup or a listing
// can go on with the places it took while the search path changes.
class Place
{
public:
    Place(std::string name, std::string path, std::string prefix, bool mounted)
        : m_name(std::move(name)), m_path(std::move(path)), m_prefix(std::move(prefix)), m_mounted(mounted)
    {
    }
    virtual ~Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Finds `name`, as the caller gave it, with every check that comes before
    // the data. `step`, when given, records how the place looked the name up
    // and which entry matched.
    virtual Checked<AssetSource> Find(const std::string& name, PlaceStep* step,
                                      FileChecks checks = FileChecks::InFind) const = 0;

    // Offers `listing` every name this place would serve under its folder.
    virtual void List(Listing& listing) const = 0;

    // A folder (the working directory or a mounted one); else an archive.
    virtual bool IsFolder() const = 0;

    // The place as reports name it: the path as given to Mount; "." for the
    // working directory; ArchivePath's, "" when it is null.
    const std::string& Name() const { return m_name; }
    // The path the place opens: a mounted place's made absolute when it was
    // mounted, so that a later change of working directory does not move it;
    // otherwise Name().
    const std::string& Path() const { return m_path; }
    // "" or ending in '/': the names the place answers begin so.
    const std::string& Prefix() const { return m_prefix; }
    // On the search path: not the working directory or ArchivePath.
    bool Mounted() const { return m_mounted; }

protected:
    // The name as a mounted place or ArchivePath looks it up, under the one
    // name rule: normalised, the prefix taken off; recorded in `step`.
    // OutsidePrefix when the name does not begin with the prefix.
    Checked<std::string> NameHere(const std::string& name, PlaceStep* step) const;

private:
    std::string m_name;
    std::string m_path;
    std::string m_prefix;
    bool m_mounted;
};

using PlacePtr = std::shared_ptr<const Place>;

// What one place made of a name, for the reports.
struct PlaceStep
{
    PlacePtr place;
    bool tried = false;     // false: an earlier place served, or the lookup threw
    std::string lookedUpAs; // the name as the place looked for it
    Reason reason;          // why it did not serve; None when it served
    // In an archive: whether its lookup index was used, and the entry that
    // matched, if any.
    bool indexed = false;
    bool matched = false;
    std::string matchedName; // as stored, every byte
    std::uint64_t matchedIndex = 0;
    std::uint64_t matchedPosition = 0; // of its central header, bytes into the directory
};

std::shared_ptr<const Place> MakeWorkingDirectory();
std::shared_ptr<const Place> MakeMountedFolder(std::string name, std::string path, std::string prefix);
// `path` null: ArchivePath is null, the place that has no archive.
std::shared_ptr<const Place> MakeArchivePlace(std::string name, const char* path, std::string prefix, bool mounted);

// Whether the loader reads an archive entry's content, as decode/'s
// CheckMethod says: the check a place makes after the archive's own
// (OpenedArchive::CheckEntry or CheckEntryUnread). An UnsupportedMethod
// carries the method.
Reason MethodReason(const ContentLocation& content);

// Whether `name` begins with `prefix`, ASCII letters folded.
bool HasFoldedPrefix(const std::string& name, const std::string& prefix);

} // namespace assetloader::detail
