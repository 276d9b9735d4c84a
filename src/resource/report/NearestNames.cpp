#include "report/Report.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/EntryNames.hpp"
#include "zip/OpenedArchive.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <utility>

namespace assetloader::detail
{
namespace
{
// A code point's lower case for the scripts asset names are commonly written
// in (Latin, Greek, Cyrillic); others are left alone. Only for suggestions: a
// lookup folds ASCII letters and nothing else.
char32_t Lower(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    // Latin Extended-A pairs capitals with the next code point, from an even
    // one or from an odd one, by stretch.
    const bool evenPairs = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenPairs && c % 2 == 0) || (oddPairs && c % 2 == 1))
        return c + 1;
    return c;
}

// The name as it would be looked up (backslashes turned, "/.." collapsed),
// its letters lowered as far as UTF-8 lets them be; bytes that are not UTF-8
// are kept as bytes, apart from any character.
std::u32string Loosely(const std::string& name)
{
    const std::string normal = NormalizeArchivePath(name.c_str());
    std::u32string out;
    for (std::size_t i = 0; i < normal.size();)
    {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(normal, i, c);
        if (length == 0)
        {
            out += static_cast<char32_t>(0x110000 + static_cast<unsigned char>(normal[i]));
            ++i;
            continue;
        }
        out += Lower(c);
        i += length;
    }
    return out;
}

std::u32string FileNameOf(const std::u32string& path)
{
    const std::size_t slash = path.rfind(U'/');
    return slash == std::u32string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::vector<std::string> NearestNames(const std::string& archivePath, const std::string& prefix,
                                      const std::string& entryName)
{
    constexpr std::size_t MaxNames = 8;
    std::vector<std::string> names;
    OpenedArchive archive;
    if (archive.Open(archivePath.c_str()).Refuses())
        return names;
    const std::u32string wanted = Loosely(entryName);
    const std::u32string wantedFile = FileNameOf(wanted);
    std::unordered_set<std::string> offered; // folded: each name a lookup tells apart, once
    WalkDirectory(archive.File(), archive.Directory(), [&](const unsigned char* header, EntryPlace) {
        const std::string stored = StoredName(header);
        if (UnreachableName(stored))
            return false;
        const std::u32string loose = Loosely(stored);
        if (loose != wanted && (wantedFile.empty() || FileNameOf(loose) != wantedFile))
            return false;
        // Spelled as a lookup asks for it, so that the name given finds it.
        std::string asked = prefix + stored.c_str();
        std::replace(asked.begin() + static_cast<std::ptrdiff_t>(prefix.size()), asked.end(), '\\', '/');
        if (NormalizeArchivePath(asked) != asked || !offered.insert(FoldedEntryName(asked)).second)
            return false;
        names.push_back(std::move(asked));
        return names.size() == MaxNames;
    });
    return names;
}
} // namespace assetloader::detail
