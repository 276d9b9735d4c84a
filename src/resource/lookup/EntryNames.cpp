#include "lookup/EntryNames.hpp"

#include "LookupReport.hpp"
#include "zip/IndexFormat.hpp"
#include "zip/ZipFormat.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace assetloader
{
const char* UnreachableEntryName(const std::string& stored)
{
    return detail::UnreachableName(stored);
}

std::string FoldedEntryName(const std::string& stored)
{
    std::string folded(stored.c_str());
    for (char& c : folded)
        c = static_cast<char>(detail::FoldAscii(static_cast<unsigned char>(c)));
    return folded;
}
} // namespace assetloader

namespace assetloader::detail
{
const char* UnreachableName(std::string_view stored)
{
    if (stored.size() > zip::MaxEntryNameLength)
        return "256 bytes or longer";
    const std::string_view name = stored.substr(0, stored.find('\0'));
    if (name.find('\\') != std::string_view::npos)
        return "holds a backslash";
    if (name.find("/..") != std::string_view::npos)
        return "holds \"/..\"";
    return nullptr;
}

namespace
{
// C-string semantics, as minizip compares: a stored name ends at its first NUL.
// `folded` is the name looked for, folded; it holds no NUL.
bool SameName(const unsigned char* stored, std::size_t length, const std::string& folded)
{
    const std::size_t wanted = folded.size();
    if (length < wanted || (length > wanted && stored[wanted] != 0))
        return false;
    // The names in one folder begin alike: comparing from the end rejects sooner.
    for (std::size_t i = wanted; i-- > 0;)
        if (FoldAscii(stored[i]) != static_cast<unsigned char>(folded[i]))
            return false;
    return true;
}

// The central header at `position` in the directory, whole, or empty when it
// is not one there.
std::vector<unsigned char> ReadCentralRecord(const RegularFile& file, const ArchiveDirectory& directory,
                                             std::uint64_t position)
{
    std::vector<unsigned char> record(zip::CentralHeaderSize);
    if (position > directory.size || record.size() > directory.size - position ||
        file.ReadAt(directory.start + position, record.data(), record.size()) != record.size() ||
        zip::U32(record.data()) != zip::CentralSignature)
        return {};
    const std::size_t size = zip::central::RecordSize(record.data());
    if (size > directory.size - position)
        return {};
    record.resize(size);
    const std::size_t rest = size - zip::CentralHeaderSize;
    if (file.ReadAt(directory.start + position + zip::CentralHeaderSize, record.data() + zip::CentralHeaderSize,
                    rest) != rest)
        return {};
    return record;
}

// Through the index, when one describes the archive: the first candidate of
// the name's bucket, in directory order, whose stored name is the name.
std::optional<Checked<ArchiveEntry>> FindIndexedEntry(const RegularFile& file, const ArchiveDirectory& directory,
                                                      const std::string& folded, std::optional<EntryMatch>& match)
{
    const auto index = zip::FindIndex(file, directory);
    if (!index)
        return std::nullopt;
    const std::uint32_t hash = zip::FoldedNameHash(folded);
    const auto bucket = zip::ReadBucket(file, *index, hash);
    if (!bucket)
        return std::nullopt;
    for (const zip::IndexEntry& candidate : *bucket)
    {
        if (candidate.hash != hash)
            continue;
        const std::vector<unsigned char> record = ReadCentralRecord(file, directory, candidate.position);
        if (record.empty())
            continue;
        const std::size_t nameLength = zip::central::NameLength(record.data());
        if (nameLength > zip::MaxEntryNameLength || !SameName(zip::central::Name(record.data()), nameLength, folded))
            continue;
        match = EntryMatch{EntryPlace{candidate.position, candidate.index}, StoredName(record.data())};
        return ReadCentralHeader(record.data(), directory);
    }
    return Checked<ArchiveEntry>(Refusal::NoEntry);
}
} // namespace

Checked<ArchiveEntry> FindEntry(const RegularFile& file, const ArchiveDirectory& directory, const std::string& name,
                                std::optional<EntryMatch>& match, bool& indexed)
{
    const std::string wanted = FoldedEntryName(name);
    if (wanted.size() > zip::MaxEntryNameLength)
        return Refusal::NoEntry;
    auto viaIndex = FindIndexedEntry(file, directory, wanted, match);
    indexed = viaIndex.has_value();
    if (viaIndex)
        return std::move(*viaIndex);

    // The header is read while it is in view: the walk's buffer goes with it.
    std::optional<Checked<ArchiveEntry>> found;
    const Reason walked = WalkDirectory(file, directory, [&](const unsigned char* header, EntryPlace at) {
        const std::size_t nameLength = zip::central::NameLength(header);
        if (nameLength > zip::MaxEntryNameLength || !SameName(zip::central::Name(header), nameLength, wanted))
            return false;
        found.emplace(ReadCentralHeader(header, directory));
        match = EntryMatch{at, StoredName(header)};
        return true;
    });
    if (found)
        return std::move(*found);
    return walked.Refuses() ? walked : Reason{Refusal::NoEntry, 0};
}
} // namespace assetloader::detail
