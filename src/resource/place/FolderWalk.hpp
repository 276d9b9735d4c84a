#pragma once

#include <filesystem>
#include <functional>
#include <string>

// A walk over a folder on disk, for listings and pack: what a lookup could
// open there, links followed, ending on link loops.
namespace assetloader::detail
{
// One thing the walk met.
struct FolderItem
{
    enum class Kind
    {
        File,       // a regular file, through links or not
        Folder,     // entered when the visit says so
        LinkLeaves, // a link whose target lies outside the walk's root
        LinkLoops,  // a link to a folder being walked, or one that never resolves
        LinkBroken, // a link to nothing
        NotAFile,   // a FIFO, a socket, a device
        Unlistable, // a folder that cannot be read
    };
    Kind kind = Kind::File;
    std::string name;             // the walk's names, then the path within, '/' between
    std::filesystem::path within; // the path within the walked folder
    std::filesystem::path path;   // where it is, as reached (through links)
    std::filesystem::file_status status;
    std::string error; // LinkBroken, Unlistable: what the system said
};

// Returns whether to go on into a Folder; ignored for the other kinds.
using FolderVisit = std::function<bool(const FolderItem&)>;

// Walks `folder` depth first, naming what it meets `names` followed by the
// path within. Links are followed, unless `realRoot` (canonical) is not empty
// and the link's target lies outside it. A folder already being walked (a
// loop) is not entered again, so the walk ends on any tree of links; memory
// is bounded by the depth of the real tree. `folder` itself unlistable: one
// Unlistable item named `names`.
void WalkFolder(const std::filesystem::path& folder, const std::string& names, const std::filesystem::path& realRoot,
                const FolderVisit& visit);
} // namespace assetloader::detail
