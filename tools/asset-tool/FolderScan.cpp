#include "FolderScan.hpp"

#include "InputFile.hpp"
#include "LookupReport.hpp"

#include <algorithm>
#include <map>
#include <system_error>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
class Scanner
{
public:
    Scanner(const fs::path& root, const std::string& rootName, const fs::path& skip)
        : m_root(root), m_rootName(rootName), m_skip(skip)
    {
        std::error_code error;
        m_hasSkip = fs::exists(skip, error);
    }

    void Walk(const fs::path& folder, const fs::path& real, const std::string& name, const std::string& shown)
    {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error)
            return Problem(shown, "cannot be listed: " + error.message());
        m_walking.push_back(real);
        for (; it != fs::directory_iterator(); it.increment(error))
        {
            const std::string child = "/" + it->path().filename().u8string();
            Visit(*it, name + child, shown + child);
        }
        if (error)
            Problem(shown, "cannot be listed: " + error.message());
        m_walking.pop_back();
    }

    FolderScan& Result() { return m_scan; }

private:
    void Problem(const std::string& shown, const std::string& why) { m_scan.problems.push_back(shown + ": " + why); }

    // The entry's type comes with the listing; only links and files cost a look.
    void Visit(const fs::directory_entry& entry, const std::string& name, const std::string& shown)
    {
        std::error_code error;
        const fs::path& path = entry.path();
        fs::path real;
        if (entry.is_symlink(error))
        {
            real = fs::canonical(path, error);
            if (error == std::errc::too_many_symbolic_link_levels)
                return Problem(shown, "a symbolic link that loops");
            if (error)
                return Problem(shown, "a symbolic link to nothing (" + error.message() + ")");
            if (!Within(real))
                return Problem(shown, "a symbolic link that leaves " + m_rootName);
        }
        if (entry.is_directory(error))
        {
            if (real.empty())
                real = fs::canonical(path, error);
            if (std::find(m_walking.begin(), m_walking.end(), real) != m_walking.end())
                return Problem(shown, "a symbolic link that loops");
            return Walk(path, real, name, shown);
        }
        if (!entry.is_regular_file(error))
            return Problem(shown, "not a regular file (" + Kind(entry.status(error)) + ")");
        if (m_hasSkip && fs::equivalent(path, m_skip, error))
            return;
        if (const char* why = UnreachableEntryName(name))
            return Problem(shown, "the loader can never look up its name: " + std::string(why));
        const std::string unreadable = CannotRead(path);
        if (!unreadable.empty())
            return Problem(shown, "cannot be read: " + unreadable);
        m_scan.files.push_back({name, path, shown, entry.file_size(error)});
    }

    // Both are canonical, so a plain prefix of whole components.
    bool Within(const fs::path& real) const
    {
        return std::mismatch(m_root.begin(), m_root.end(), real.begin(), real.end()).first == m_root.end();
    }

    static std::string Kind(const fs::file_status& status)
    {
        switch (status.type())
        {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block:
        case fs::file_type::character: return "a device";
        default: return "neither a file nor a folder";
        }
    }

    fs::path m_root;        // canonical: where the links inside may lead
    std::string m_rootName; // the folder as the entries name it
    fs::path m_skip;
    bool m_hasSkip = false;
    std::vector<fs::path> m_walking; // the folders being walked, canonical: a link to one loops
    FolderScan m_scan;
};
} // namespace

std::string FolderEntryName(const fs::path& folder)
{
    const fs::path relative = folder.relative_path();
    for (auto it = relative.end(); it != relative.begin();)
    {
        const fs::path part = *--it;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            break;
        return part.u8string();
    }
    return fs::canonical(folder).filename().u8string();
}

FolderScan ScanFolder(const fs::path& folder, const fs::path& skip)
{
    const fs::path root = fs::canonical(folder);
    const std::string rootName = FolderEntryName(folder);
    Scanner scanner(root, rootName, skip);
    std::string shown = folder.u8string();
    while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\'))
        shown.pop_back();
    // Absolute, so that the files can still be read after a change of folder.
    scanner.Walk(fs::absolute(folder), root, rootName, shown);

    FolderScan& scan = scanner.Result();
    std::sort(scan.problems.begin(), scan.problems.end());
    std::sort(scan.files.begin(), scan.files.end(),
              [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
    // The first of two names a lookup cannot tell apart would win; both are named.
    std::map<std::string, const PackFile*> seen;
    for (const PackFile& file : scan.files)
    {
        const auto [it, fresh] = seen.emplace(FoldedEntryName(file.name), &file);
        if (!fresh)
            scan.problems.push_back(file.shown + ": its name differs from " + it->second->shown +
                                    "'s only in letter case, and a lookup always finds that one");
    }
    return std::move(scan);
}
