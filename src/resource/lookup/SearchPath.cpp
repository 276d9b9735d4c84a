#include "SearchPath.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "place/FolderRules.hpp"
#include "zip/OpenedArchive.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace assetloader
{
namespace
{
// A mounted place and the path it resolves to, which tells one place from
// another however it is spelled.
struct MountedPlace
{
    detail::PlacePtr place;
    std::string resolved;
};

// The search path, changed and read under ResourceMutex.
struct SearchPathState
{
    std::vector<MountedPlace> mounted; // in search order
    bool workingDirectory = true;
};

SearchPathState& State()
{
    static SearchPathState state;
    return state;
}

// The absolute path with links resolved, or, for a path that no longer
// resolves, the path made absolute and tidied, so that a place gone since it
// was mounted can still be unmounted by its name.
std::string Resolved(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        resolved = fs::absolute(path, error).lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

auto SamePlace(const std::string& resolved)
{
    return [resolved](const MountedPlace& mounted) { return mounted.resolved == resolved; };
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
    if (detail::IsAbsoluteName(prefix))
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
    std::string normalPrefix = prefix;
    if (path.empty())
        return {MountRefusal::EmptyPath, Refusal::None};
    if (const MountRefusal bad = NormalizePrefix(normalPrefix); bad != MountRefusal::None)
        return {bad, Refusal::None};

    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<MountedPlace>& mounted = State().mounted;
    const std::string resolved = Resolved(path);
    if (std::any_of(mounted.begin(), mounted.end(), SamePlace(resolved)))
        return {MountRefusal::MountedAlready, Refusal::None};
    // A folder, or an archive the loader can open now.
    const bool folder = detail::RegularFile(path.c_str()).GetStatus() == detail::RegularFile::Status::Directory;
    if (detail::OpenedArchive archive; !folder)
        if (const detail::Reason refused = archive.Open(path.c_str()); refused.Refuses())
            return {MountRefusal::NotAPlace, refused.refusal};
    MountedPlace place{folder ? detail::MakeMountedFolder(path, normalPrefix)
                              : detail::MakeArchivePlace(path.c_str(), normalPrefix, true),
                       resolved};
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
    std::vector<MountedPlace>& mounted = State().mounted;
    const auto found = std::find_if(mounted.begin(), mounted.end(), SamePlace(Resolved(path)));
    if (found == mounted.end())
        return false;
    mounted.erase(found);
    return true;
}

std::vector<std::string> MountedPlaces()
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<std::string> paths;
    for (const MountedPlace& mounted : State().mounted)
        paths.push_back(mounted.place->Path());
    return paths;
}

void SetWorkingDirectorySearched(bool searched)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    State().workingDirectory = searched;
}
} // namespace assetloader

namespace assetloader::detail
{
std::vector<PlacePtr> SearchOrder()
{
    // The archive's place is made afresh: ArchivePath is read at every lookup.
    static const PlacePtr workingDirectory = MakeWorkingDirectory();
    const SearchPathState& state = State();
    std::vector<PlacePtr> places;
    places.reserve(state.mounted.size() + 2);
    if (state.workingDirectory)
        places.push_back(workingDirectory);
    for (const MountedPlace& mounted : state.mounted)
        places.push_back(mounted.place);
    places.push_back(MakeArchivePlace(ArchivePath, {}, false));
    return places;
}
} // namespace assetloader::detail
