#include "place/FolderRules.hpp"

#include "LookupReport.hpp"

#include <algorithm>
#include <cstring>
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

namespace
{
// The name in `level` spelled exactly `segment`, else the first in byte order
// that folds alike; empty when there is neither.
std::string SpellingIn(const std::string& level, const std::string& segment)
{
    const std::string wanted = FoldedEntryName(segment);
    std::string exact, folded;
    ForEachName(level.c_str(), [&](const char* name) {
        if (name == segment)
        {
            exact = name;
            return false;
        }
        if (std::strlen(name) == wanted.size() && FoldedEntryName(name) == wanted && (folded.empty() || name < folded))
            folded = name;
        return true;
    });
    return exact.empty() ? folded : exact;
}
} // namespace

std::optional<std::string> FindFoldedPath(const std::string& folder, const std::string& rest, bool exactFirst)
{
    std::string found;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string segment = rest.substr(start, end - start);
        std::string spelled = segment;
        if (!segment.empty() && segment != ".") // those two are the system's own
        {
            const std::string level = JoinPath(folder, found);
            std::error_code error;
            if (!exactFirst || !fs::exists(fs::symlink_status(level + segment, error)))
                spelled = SpellingIn(level, segment);
            if (spelled.empty())
                return std::nullopt;
        }
        found += spelled;
        if (end == rest.size())
            return found;
        found += '/';
        start = end + 1;
    }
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
