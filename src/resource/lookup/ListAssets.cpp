#include "SearchPath.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"
#include "lookup/EntryNames.hpp"
#include "lookup/Lookup.hpp"
#include "zip/OpenedArchive.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace assetloader::detail
{
namespace
{
// Folders deeper than this below a listed one are not followed: a symbolic
// link that loops ends there.
constexpr int MaxDepth = 64;

// The names listed so far, the first spelling of each folded name.
class Listing
{
public:
    Listing(std::string folder, bool recursive) : m_folder(std::move(folder)), m_recursive(recursive) {}

    const std::string& Folder() const { return m_folder; }
    bool Recursive() const { return m_recursive; }

    // A name a lookup can serve, in full; kept when it is under the folder,
    // as itself or as the subfolder it is in.
    void Offer(const std::string& name, bool foldedFolder)
    {
        if (!HasPrefix(name, m_folder, foldedFolder) || name.size() == m_folder.size())
            return;
        const std::size_t slash = m_recursive ? std::string::npos : name.find('/', m_folder.size());
        Add(slash == std::string::npos ? name : name.substr(0, slash + 1));
    }

    // A name under the folder already: a file, or a subfolder ending in '/'.
    void Add(std::string name) { m_names.emplace(FoldedEntryName(name), std::move(name)); }

    std::vector<std::string> Sorted()
    {
        std::vector<std::string> names;
        names.reserve(m_names.size());
        for (auto& [folded, name] : m_names)
            names.push_back(std::move(name));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_folder; // "" or ending in '/'
    bool m_recursive;
    std::unordered_map<std::string, std::string> m_names;
};

// A folder on disk whose names, in the search path, begin with `names`: what
// a lookup would open (regular files, symbolic links followed), and its
// subfolders, or with `recursive` everything below them.
void ListFolder(const fs::path& folder, const std::string& names, int depth, Listing& listing)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = names + it->path().filename().string();
        std::error_code statusError;
        const fs::file_status status = it->status(statusError);
        if (statusError)
            continue;
        if (fs::is_regular_file(status))
            listing.Add(name);
        else if (fs::is_directory(status) && !listing.Recursive())
            listing.Add(name + "/");
        else if (fs::is_directory(status) && depth < MaxDepth)
            ListFolder(it->path(), name + "/", depth + 1, listing);
    }
}

void ListWorkingDirectory(Listing& listing)
{
    const std::string& folder = listing.Folder();
    ListFolder(folder.empty() ? fs::path(".") : fs::path(folder), folder, 0, listing);
}

// A mounted folder answers the names that begin with its prefix.
void ListMountedFolder(const Place& place, Listing& listing)
{
    const std::string& folder = listing.Folder();
    if (HasPrefix(folder, place.prefix, false))
    {
        const std::string rest = folder.substr(place.prefix.size());
        if (rest.empty() || StaysInFolder(rest))
            ListFolder(fs::path(place.path) / rest, folder, 0, listing);
        return;
    }
    if (!HasPrefix(place.prefix, folder, false))
        return;
    // The prefix lies below the folder listed.
    if (listing.Recursive())
        ListFolder(fs::path(place.path), place.prefix, 0, listing);
    else
        listing.Add(place.prefix.substr(0, place.prefix.find('/', folder.size()) + 1));
}

// Whether `prefix` followed by `name` begins with `folder`, ASCII letters
// folded, without making the name.
bool UnderFolder(const std::string& prefix, std::string_view name, const std::string& folder)
{
    if (prefix.size() + name.size() < folder.size())
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
    {
        const char c = i < prefix.size() ? prefix[i] : name[i - prefix.size()];
        if (FoldAscii(static_cast<unsigned char>(c)) != FoldAscii(static_cast<unsigned char>(folder[i])))
            return false;
    }
    return true;
}

// Every entry a lookup can reach by its name; directory entries are not files.
// The names of other folders are passed over in place, in the directory's
// buffer: most of a large archive is not under the folder listed.
void ListArchive(const Place& place, Listing& listing)
{
    OpenedArchive archive;
    if (!place.set || archive.Open(place.path.c_str()).Refuses())
        return;
    WalkDirectory(archive.File(), archive.Directory(), [&](const unsigned char* header, EntryPlace) {
        const std::string_view stored(reinterpret_cast<const char*>(zip::central::Name(header)),
                                      zip::central::NameLength(header));
        const std::string_view name = stored.substr(0, stored.find('\0'));
        if (name.empty() || name.back() == '/' || !UnderFolder(place.prefix, name, listing.Folder()) ||
            UnreachableName(stored))
            return false;
        listing.Offer(place.prefix + std::string(name), true);
        return false;
    });
}
} // namespace
} // namespace assetloader::detail

namespace assetloader
{
std::vector<std::string> ListAssets(const std::string& folder, bool recursive)
{
    std::string normal = folder;
    if (!normal.empty() && normal.back() != '/')
        normal += '/';
    detail::Listing listing(normal, recursive);

    const std::lock_guard<std::mutex> lock(ResourceMutex);
    for (const detail::Place& place : detail::SearchOrder())
    {
        switch (place.kind)
        {
        case detail::Place::Kind::WorkingDirectory: detail::ListWorkingDirectory(listing); break;
        case detail::Place::Kind::Folder: detail::ListMountedFolder(place, listing); break;
        case detail::Place::Kind::Archive: detail::ListArchive(place, listing); break;
        }
    }
    return listing.Sorted();
}
} // namespace assetloader
