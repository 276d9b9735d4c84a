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
// ".." segment, no leading slash or drive letter. Without its trailing slash
// it gets one.
MountRefusal NormalizePrefix(std::string& prefix)
{
    if (prefix.empty())
        return MountRefusal::None;
    if (prefix.find('\\') != std::string::npos)
        return MountRefusal::PrefixBackslash;
    if (prefix[0] == '/' || (prefix.size() >= 2 && prefix[1] == ':'))
        return MountRefusal::PrefixAbsolute;
    if (!detail::StaysInFolder(prefix))
        return MountRefusal::PrefixParent;
    if (prefix.back() != '/')
        prefix += '/';
    return MountRefusal::None;
}
} // namespace

MountVerdict TryMount(const std::string& path, const std::string& prefix, MountOrder order)
{
    detail::Place place;
    place.path = path;
    place.prefix = prefix;
    place.mounted = true;
    if (path.empty())
        return {MountRefusal::EmptyPath, Refusal::None};
    if (const MountRefusal bad = NormalizePrefix(place.prefix); bad != MountRefusal::None)
        return {bad, Refusal::None};

    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<detail::Place>& mounted = Mounted();
    if (std::any_of(mounted.begin(), mounted.end(), [&](const detail::Place& p) { return p.path == path; }))
        return {MountRefusal::MountedAlready, Refusal::None};
    // A folder, or an archive the loader can open now.
    const bool folder = detail::RegularFile(path.c_str()).GetStatus() == detail::RegularFile::Status::Directory;
    if (detail::OpenedArchive archive; !folder)
        if (const detail::Reason refused = archive.Open(path.c_str()); refused.Refuses())
            return {MountRefusal::NotAPlace, refused.refusal};
    place.kind = folder ? detail::Place::Kind::Folder : detail::Place::Kind::Archive;
    mounted.insert(order == MountOrder::First ? mounted.begin() : mounted.end(), std::move(place));
    return {};
}

bool Mount(const std::string& path, const std::string& prefix, MountOrder order)
{
    return TryMount(path, prefix, order).refusal == MountRefusal::None;
}

std::string DescribeMountVerdict(const MountVerdict& verdict)
{
    switch (verdict.refusal)
    {
    case MountRefusal::None: return "mounted";
    case MountRefusal::EmptyPath: return "an empty path";
    case MountRefusal::PrefixBackslash: return "its prefix holds a backslash";
    case MountRefusal::PrefixParent: return "its prefix holds a \"..\" segment";
    case MountRefusal::PrefixAbsolute: return "its prefix begins with a slash or a drive letter";
    case MountRefusal::MountedAlready: return "mounted already";
    case MountRefusal::NotAPlace:
        return "neither a folder nor an archive the loader can open: " + DescribeRefusal(verdict.archive);
    }
    return "refused";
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
