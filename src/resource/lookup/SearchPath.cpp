#include "SearchPath.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "place/FolderRules.hpp"
#include "zip/OpenedArchive.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace assetloader
{
namespace
{
// A mounted place and what tells it from another place however it is
// spelled: the path as given, the absolute path it opens, and that path with
// links resolved when it was mounted.
struct MountedPlace
{
    detail::PlacePtr place;
    std::string given;    // tidied
    std::string absolute; // tidied
    std::string resolved; // at mount time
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

// A path spelled one way for comparing: "." and ".." segments and doubled
// separators taken out, and no trailing separator, so that "mods/" is "mods"
// even once the folder is gone.
std::string Tidy(const std::filesystem::path& path)
{
    std::filesystem::path tidy = path.lexically_normal();
    while (!tidy.has_filename() && tidy.has_relative_path())
        tidy = tidy.parent_path();
    return tidy.string();
}

// The path made absolute against the working directory now, for the place to
// open: links are left in it, so a link re-pointed later is followed then, as
// every lookup opens its places afresh.
std::string Absolute(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    while (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute.string();
}

// The absolute path with links resolved now; empty when it does not resolve.
std::string ResolvedNow(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? std::string() : Tidy(resolved);
}

// A path as Mount or Unmount was given it, in the forms a mounted place is
// told by.
struct Asked
{
    explicit Asked(const std::string& path)
        : given(Tidy(path)), absolute(Tidy(Absolute(path))), resolved(ResolvedNow(path))
    {
    }
    std::string given;
    std::string absolute;
    std::string resolved; // empty when it does not resolve now
};

// How closely a path names a mounted place: by its spelling as given, by the
// absolute path that spelling named when it was mounted, or by where it
// leads, the place then or now.
enum class Match
{
    None,
    Resolved,
    Absolute,
    Given,
};

Match Matches(const MountedPlace& mounted, const Asked& asked)
{
    if (asked.given == mounted.given)
        return Match::Given;
    if (asked.absolute == mounted.absolute)
        return Match::Absolute;
    if (!asked.resolved.empty() &&
        (asked.resolved == mounted.resolved || asked.resolved == ResolvedNow(mounted.place->Path())))
        return Match::Resolved;
    return Match::None;
}

// The mounted place `asked` names: the closest match, the first in search
// order among equals; end() when it names none.
std::vector<MountedPlace>::iterator Named(std::vector<MountedPlace>& mounted, const Asked& asked)
{
    auto best = mounted.end();
    Match bestMatch = Match::None;
    for (auto place = mounted.begin(); place != mounted.end(); ++place)
        if (const Match match = Matches(*place, asked); match > bestMatch)
        {
            best = place;
            bestMatch = match;
        }
    return best;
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

    const Asked asked(path);
    const std::string absolute = Absolute(path);
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<MountedPlace>& mounted = State().mounted;
    if (Named(mounted, asked) != mounted.end())
        return {MountRefusal::MountedAlready, Refusal::None};
    // A folder, or an archive the loader can open now.
    const bool folder = detail::RegularFile(absolute.c_str()).GetStatus() == detail::RegularFile::Status::Directory;
    if (detail::OpenedArchive archive; !folder)
        if (const detail::Reason refused = archive.Open(absolute.c_str()); refused.Refuses())
            return {MountRefusal::NotAPlace, refused.refusal};
    MountedPlace place{folder ? detail::MakeMountedFolder(path, absolute, normalPrefix)
                              : detail::MakeArchivePlace(path, absolute.c_str(), normalPrefix, true),
                       asked.given, asked.absolute, asked.resolved.empty() ? asked.absolute : asked.resolved};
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
    if (path.empty())
        return false;
    const Asked asked(path);
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    std::vector<MountedPlace>& mounted = State().mounted;
    const auto found = Named(mounted, asked);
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
        paths.push_back(mounted.place->Name());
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
    places.push_back(MakeArchivePlace(ArchivePath ? ArchivePath : "", ArchivePath, {}, false));
    return places;
}
} // namespace assetloader::detail
