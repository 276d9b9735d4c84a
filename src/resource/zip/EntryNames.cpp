/*
 * Matches requested names against stored ones under a single folding rule. A lookup folds the
 * wanted name once, asks the archive's index, and walks the directory only when the index gives no
 * answer. Either way the matching header is decoded by ReadCentralHeader, so both paths yield the
 * same kind of entry or refusal.
 */
#include "zip/EntryNames.hpp"

#include "LookupReport.hpp"
#include "zip/IndexFormat.hpp"
#include "zip/ZipFormat.hpp"

#include <optional>
#include <utility>

namespace assetloader
{
const char* UnreachableEntryName(const std::string& stored)
{
    return detail::UnreachableName(stored);
}

std::string FoldedEntryName(const std::string& stored)
{
    // Building from c_str() cuts the name at its first NUL, which is where stored names end too.
    std::string folded(stored.c_str());
    for (char& c : folded)
        c = static_cast<char>(detail::zip::FoldNameByte(static_cast<unsigned char>(c)));
    return folded;
}
} // namespace assetloader

namespace assetloader::detail
{
const char* UnreachableName(std::string_view stored)
{
    // Length counts every stored byte, even those behind a NUL; the search below sees only the
    // part before it.
    if (stored.size() > zip::MaxEntryNameLength)
        return "256 bytes or longer";
    // A backslash counts as the slash a lookup turns it into, so "Data\..\x"
    // holds "/.." as much as "Data/../x" does.
    const std::string_view name = stored.substr(0, stored.find('\0'));
    // Any name part starting with two dots after a slash is caught, so "a/..b" counts as well,
    // while a leading "../x" has no slash before it and does not.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (zip::FoldNameByte(static_cast<unsigned char>(name[i])) == '/' && name.substr(i + 1, 2) == "..")
            return "holds \"/..\"";
    return nullptr;
}

Checked<ArchiveEntry> FindEntry(const RegularFile& file, const ArchiveDirectory& directory, const std::string& name,
                                std::optional<EntryMatch>& match, bool& indexed)
{
    const std::string wanted = FoldedEntryName(name);
    if (wanted.size() > zip::MaxEntryNameLength)
        return Refusal::NoEntry;
    const auto viaIndex = zip::FindIndexedEntry(file, directory, wanted);
    indexed = viaIndex.has_value();
    if (viaIndex)
    {
        // An empty record is the index's definite answer that the name is absent, so no scan
        // follows.
        if (viaIndex->record.empty())
            return Refusal::NoEntry;
        // Set before the header is decoded, so the caller learns the match even if decoding
        // refuses.
        match = EntryMatch{viaIndex->place, StoredName(viaIndex->record.data())};
        return ReadCentralHeader(viaIndex->record.data(), directory);
    }

    // The header is read while it is in view: the walk's buffer goes with it.
    std::optional<Checked<ArchiveEntry>> found;
    const Reason walked = WalkDirectory(file, directory, [&](const unsigned char* header, EntryPlace at) {
        const std::size_t nameLength = zip::central::NameLength(header);
        if (nameLength > zip::MaxEntryNameLength ||
            !zip::SameFoldedName(zip::central::Name(header), nameLength, wanted))
            return false;
        found.emplace(ReadCentralHeader(header, directory));
        match = EntryMatch{at, StoredName(header)};
        return true;
    });
    if (found)
        return std::move(*found);
    // A walk cut short by a broken header reports that rather than NoEntry, since the name might
    // lie beyond the break.
    return walked.Refuses() ? walked : Reason{Refusal::NoEntry, 0};
}
} // namespace assetloader::detail
