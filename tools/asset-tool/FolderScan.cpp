#include "FolderScan.hpp"

#include "InputFile.hpp"
#include "LookupReport.hpp"
#include "place/FolderWalk.hpp"

#include <algorithm>
#include <map>
#include <system_error>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
std::string KindOf(const fs::file_status& status)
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

// The loader's own walk, so that pack follows links exactly as far as a
// mounted folder serves them: inside the folder, and never round a loop.
FolderScan ScanFolder(const fs::path& folder, const fs::path& skip)
{
    const fs::path root = fs::canonical(folder);
    const std::string rootName = FolderEntryName(folder);
    std::string shownRoot = folder.u8string();
    while (shownRoot.size() > 1 && (shownRoot.back() == '/' || shownRoot.back() == '\\'))
        shownRoot.pop_back();
    std::error_code error;
    const bool hasSkip = fs::exists(skip, error);

    FolderScan scan;
    const auto visit = [&](const detail::FolderItem& item) {
        using Kind = detail::FolderItem::Kind;
        const std::string within = item.within.empty() ? "" : "/" + item.within.generic_u8string();
        const std::string name = rootName + within, shown = shownRoot + within;
        const auto problem = [&](const std::string& why) { scan.problems.push_back(shown + ": " + why); };
        std::error_code ignored;
        switch (item.kind)
        {
        case Kind::Folder: return true;
        case Kind::LinkLoops: problem("a symbolic link that loops"); return false;
        case Kind::LinkBroken: problem("a symbolic link to nothing (" + item.error + ")"); return false;
        case Kind::LinkLeaves: problem("a symbolic link that leaves " + rootName); return false;
        case Kind::Unlistable: problem("cannot be listed: " + item.error); return false;
        case Kind::NotAFile: problem("not a regular file (" + KindOf(item.status) + ")"); return false;
        case Kind::File: break;
        }
        if (hasSkip && fs::equivalent(item.path, skip, ignored))
            return false;
        // A lookup turns a backslash into a separator, so a mounted folder
        // never serves this file; packed, the entry would be served.
        if (name.find('\\') != std::string::npos)
            problem("the loader can never look up its name: holds a backslash");
        else if (const char* why = UnreachableEntryName(name))
            problem("the loader can never look up its name: " + std::string(why));
        else if (const std::string unreadable = CannotRead(item.path); !unreadable.empty())
            problem("cannot be read: " + unreadable);
        else
            scan.files.push_back({name, item.path, shown, fs::file_size(item.path, ignored)});
        return false;
    };
    // Absolute, so that the files can still be read after a change of folder.
    detail::WalkFolder(fs::absolute(folder), rootName + "/", root, visit);

    std::sort(scan.problems.begin(), scan.problems.end());
    std::sort(scan.files.begin(), scan.files.end(),
              [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
    // Of names that fold alike, the archive serves the first for every
    // spelling; the folder served the others only when asked for exactly.
    std::map<std::string, const PackFile*> seen;
    for (const PackFile& file : scan.files)
    {
        const auto [it, fresh] = seen.emplace(FoldedEntryName(file.name), &file);
        if (!fresh)
            scan.warnings.push_back(file.shown + ": its name differs from " + it->second->shown +
                                    "'s only in letter case: packed after it, and a lookup finds that one");
    }
    return scan;
}
