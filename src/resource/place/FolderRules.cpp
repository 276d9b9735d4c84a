#include "place/FolderRules.hpp"

#include "LookupReport.hpp"

#include <algorithm>
#include <system_error>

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

std::optional<std::string> FindFoldedPath(const std::string& folder, const std::string& rest, bool exactFirst)
{
    std::string found;
    for (std::size_t start = 0; start <= rest.size();)
    {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string segment = rest.substr(start, end - start);
        const bool last = end == rest.size();
        start = end + 1;
        if (segment.empty() || segment == ".")
        {
            found += segment + (last ? "" : "/");
            if (last)
                break;
            continue;
        }
        const std::string level = JoinPath(folder, found);
        std::error_code error;
        std::string spelled;
        if (exactFirst && fs::exists(fs::symlink_status(level + segment, error)))
            spelled = segment;
        // The exact spelling where the level holds it, else the first that folds alike.
        const std::string wanted = FoldedEntryName(segment);
        std::string folded;
        for (fs::directory_iterator it(level, error), stop; spelled.empty() && !error && it != stop;
             it.increment(error))
        {
            const std::string name = it->path().filename().string();
            if (name == segment)
                spelled = name;
            else if (FoldedEntryName(name) == wanted && (folded.empty() || name < folded))
                folded = name;
        }
        if (spelled.empty())
            spelled = folded;
        if (spelled.empty())
            return std::nullopt;
        found += spelled + (last ? "" : "/");
        if (last)
            break;
    }
    return found;
}

bool Within(const fs::path& real, const fs::path& realFolder)
{
    return std::mismatch(realFolder.begin(), realFolder.end(), real.begin(), real.end()).first == realFolder.end();
}

bool LiesInside(const RegularFile& file, const std::string& path, const std::string& folder)
{
    std::error_code error;
    const fs::path realFolder = fs::canonical(folder, error);
    if (error)
        return false;
    const fs::path real = fs::canonical(path, error);
    if (error)
        return false;
    return Within(real, realFolder) && file.IsFileAt(real.string().c_str());
}
} // namespace assetloader::detail
