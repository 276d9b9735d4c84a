#include "place/FolderRules.hpp"

#include "LookupReport.hpp"
#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace assetloader::detail
{
bool IsAbsoluteName(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    return name.size() >= 2 && name[1] == ':'; // a drive letter, on Windows
}

bool StaysInFolder(const std::string& rest)
{
    if (rest.empty() || IsAbsoluteName(rest))
        return false;
    for (std::size_t start = 0; start <= rest.size();)
    {
        const std::size_t end = rest.find_first_of("/\\", start);
        const std::size_t length = (end == std::string::npos ? rest.size() : end) - start;
        if (rest.compare(start, length, "..") == 0)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& rest)
{
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return separated ? folder + rest : folder + "/" + rest;
}

Refusal UnservedName(const std::string& rest)
{
    if (rest.size() > zip::MaxEntryNameLength)
        return Refusal::NameTooLong;
    for (std::size_t start = 0; start < rest.size();)
    {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        if (end == start)
            return Refusal::EmptySegment;
        if (rest.compare(start, end - start, ".") == 0)
            return Refusal::DotSegment;
        start = end + 1;
    }
    return Refusal::None;
}

namespace
{
// One case-blind walk down `rest`. Below a link, a real folder is read at most
// once for each level of `rest`, so that links that lead back (two spellings,
// each a link to ".") cost no more than the folders they reach; without links
// each spelled path is a folder of its own, and nothing is resolved.
class FoldedWalk
{
public:
    FoldedWalk(const std::string& folder, const std::string& rest, FoldedKind kind,
               const std::function<bool(const std::string&)>& visit)
        : m_folder(folder), m_rest(rest), m_kind(kind), m_visit(visit)
    {
    }

    // The paths that `rest` from `start` on names below `found` ("" or
    // ending in '/'), the spelling asked for first; `throughLink` when a level
    // of `found` is a link.
    bool From(const std::string& found, std::size_t start, bool throughLink)
    {
        const std::size_t end = std::min(m_rest.find('/', start), m_rest.size());
        const std::string segment = m_rest.substr(start, end - start);
        if (segment.empty() || segment == ".")
            return false;
        const std::string level = JoinPath(m_folder, found);
        std::error_code error;
        // Below a link nothing is looked at but what the walk beneath the
        // folder lists, so that where a link leads out nothing is stat'ed or
        // read there, whether or not its target exists.
        const bool exactThere = !throughLink && fs::exists(fs::symlink_status(level + segment, error));
        // A lookup reads a level only when the spelling asked for leads to
        // no file; a listing reads every level, to take the level's spelling.
        const bool lookup = m_kind == FoldedKind::File;
        if (lookup && exactThere && Take(found + segment, end, throughLink))
            return true;
        if (throughLink && !FirstRead(level, start))
            return false;
        const std::string wanted = FoldedEntryName(segment);
        bool listed = false;
        std::vector<std::string> spellings;
        const auto each = [&](const char* name) {
            if (name == segment)
                listed = true;
            else if (std::strlen(name) == wanted.size() && FoldedEntryName(name) == wanted)
                spellings.push_back(name);
            return true;
        };
        if (!throughLink)
            ForEachName(level.c_str(), each);
        else if (ForEachNameBeneath(m_folder.c_str(), found.substr(0, found.size() - 1).c_str(), each) !=
                 RegularFile::Status::Directory)
            return false; // a link out, or nothing there
        std::sort(spellings.begin(), spellings.end());
        // Found but not listed: the system folds case itself, and the name
        // listed that folds alike is that one entry (a lookup has tried it),
        // or, with none, it is an alias the system resolves, as OpenInside does.
        if (exactThere && !listed && lookup)
            return false;
        if ((!lookup && exactThere && (listed || spellings.empty())) || (throughLink && listed))
            spellings.insert(spellings.begin(), segment);
        for (const std::string& spelling : spellings)
            if (Take(found + spelling, end, throughLink))
                return true;
        return false;
    }

private:
    // `path` ends the segment that ends at `end` in `rest`. Its folder is
    // inside, so only a link at `path` itself may lead out: the walk goes on
    // beneath it, and as the last level it is taken for OpenInside (or the
    // listing) to judge, its target never looked at.
    bool Take(const std::string& path, std::size_t end, bool throughLink)
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(JoinPath(m_folder, path), error);
        const bool link = fs::is_symlink(status);
        if (end < m_rest.size())
            return (link || fs::is_directory(status)) && From(path + '/', end + 1, throughLink || link);
        const bool wanted = m_kind == FoldedKind::File ? fs::is_regular_file(status) : fs::is_directory(status);
        return (link || wanted) && m_visit(path);
    }

    // Whether `level`, as the segment at `start` is looked for there, has not
    // been read yet: its real path, links resolved, stands for it.
    bool FirstRead(const std::string& level, std::size_t start)
    {
        std::error_code error;
        const fs::path real = fs::canonical(level, error);
        if (error)
            return true;
        return m_read.insert(real.string() + '\0' + std::to_string(start)).second;
    }

    const std::string& m_folder;
    const std::string& m_rest;
    FoldedKind m_kind;
    const std::function<bool(const std::string&)>& m_visit;
    std::set<std::string> m_read;
};
} // namespace

bool ForEachFoldedPath(const std::string& folder, const std::string& rest, FoldedKind kind,
                       const std::function<bool(const std::string& path)>& visit)
{
    return FoldedWalk(folder, rest, kind, visit).From("", 0, false);
}

bool Within(const fs::path& real, const fs::path& realFolder)
{
    return std::mismatch(realFolder.begin(), realFolder.end(), real.begin(), real.end()).first == realFolder.end();
}

Checked<RegularFile> OpenInside(const std::string& folder, const std::string& rest)
{
    RegularFile file = RegularFile::OpenBeneath(folder.c_str(), rest.c_str());
    if (!file.IsOpen())
        return FileRefusal(file.GetStatus());
    return file;
}
} // namespace assetloader::detail
