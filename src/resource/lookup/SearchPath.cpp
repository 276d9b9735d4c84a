#include "SearchPath.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "zip/OpenedArchive.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace assetloader
{
namespace
{
// The mounted places in search order, changed and read under ResourceMutex.
std::vector<detail::Place>& Mounted()
{
    static std::vector<detail::Place> places;
    return places;
}

// A prefix names a folder inside the search path's names: no backslash, no
// ".." segment and no leading slash. Without its trailing slash it gets one.
bool NormalizePrefix(std::string& prefix)
{
    if (prefix.empty())
        return true;
    if (prefix[0] == '/' || prefix.find('\\') != std::string::npos || !detail::StaysInFolder(prefix))
        return false;
    if (prefix.back() != '/')
        prefix += '/';
    return true;
}
} // namespace

bool Mount(const std::string& path, const std::string& prefix, MountOrder order)
{
    detail::Place place;
    place.path = path;
    place.prefix = prefix;
    place.mounted = true;
    if (path.empty() || !NormalizePrefix(place.prefix))
        return false;

    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<detail::Place>& mounted = Mounted();
    if (std::any_of(mounted.begin(), mounted.end(), [&](const detail::Place& p) { return p.path == path; }))
        return false;
    // A folder, or an archive the loader can open now.
    if (detail::RegularFile(path.c_str()).GetStatus() == detail::RegularFile::Status::Directory)
        place.kind = detail::Place::Kind::Folder;
    else if (detail::OpenedArchive archive; !archive.Open(path.c_str()).Refuses())
        place.kind = detail::Place::Kind::Archive;
    else
        return false;
    mounted.insert(order == MountOrder::First ? mounted.begin() : mounted.end(), std::move(place));
    return true;
}

bool Unmount(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<detail::Place>& mounted = Mounted();
    const auto found =
        std::find_if(mounted.begin(), mounted.end(), [&](const detail::Place& p) { return p.path == path; });
    if (found == mounted.end())
        return false;
    mounted.erase(found);
    return true;
}

std::vector<std::string> MountedPlaces()
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<std::string> paths;
    for (const detail::Place& place : Mounted())
        paths.push_back(place.path);
    return paths;
}
} // namespace assetloader

namespace assetloader::detail
{
std::vector<Place> SearchOrder()
{
    const std::vector<Place>& mounted = Mounted();
    std::vector<Place> places;
    places.reserve(mounted.size() + 2);
    places.push_back(Place{Place::Kind::WorkingDirectory, ".", {}, true, false});
    places.insert(places.end(), mounted.begin(), mounted.end());
    places.push_back(Place{Place::Kind::Archive, ArchivePath ? ArchivePath : "", {}, ArchivePath != nullptr, false});
    return places;
}
} // namespace assetloader::detail
