#include "FileData.hpp"

#include <algorithm>

std::string NormalizeArchivePath(const std::string& name)
{
    std::string result = name;
    std::replace(result.begin(), result.end(), '\\', '/');

    // Each pass removes at least the three characters of one "/..", so this ends.
    for (std::size_t parent = result.find("/.."); parent != std::string::npos; parent = result.find("/.."))
    {
        const std::size_t end = parent + 3;
        const std::size_t segment = parent == 0 ? std::string::npos : result.rfind('/', parent - 1);
        if (segment != std::string::npos)
        {
            result.erase(segment, end - segment);
            continue;
        }
        // No segment before it to remove: drop everything up to and including
        // the "/.." and the slash after it, if any.
        result.erase(0, end < result.size() && result[end] == '/' ? end + 1 : end);
    }
    return result;
}
