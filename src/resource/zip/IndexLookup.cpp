#include "zip/IndexFormat.hpp"

#include "zip/ZipFormat.hpp"

namespace assetloader::detail::zip
{
namespace
{
// The central header at `position` in the directory, whole, or empty when it
// is not one there.
std::vector<unsigned char> ReadCentralRecord(const RegularFile& file, const ArchiveDirectory& directory,
                                             std::uint64_t position)
{
    std::vector<unsigned char> record(CentralHeaderSize);
    if (position > directory.size || record.size() > directory.size - position ||
        file.ReadAt(directory.start + position, record.data(), record.size()) != record.size() ||
        U32(record.data()) != CentralSignature)
        return {};
    const std::size_t size = central::RecordSize(record.data());
    if (size > directory.size - position)
        return {};
    record.resize(size);
    const std::size_t rest = size - CentralHeaderSize;
    if (file.ReadAt(directory.start + position + CentralHeaderSize, record.data() + CentralHeaderSize, rest) !=
        rest)
        return {};
    return record;
}
} // namespace

std::optional<IndexedRecord> FindIndexedEntry(const RegularFile& file, const ArchiveDirectory& directory,
                                              const std::string& folded)
{
    const auto index = FindIndex(file, directory);
    if (!index)
        return std::nullopt;
    const std::uint32_t hash = FoldedNameHash(folded);
    const auto bucket = ReadBucket(file, *index, hash);
    if (!bucket)
        return std::nullopt;
    for (const IndexEntry& candidate : *bucket)
    {
        if (candidate.hash != hash)
            continue;
        std::vector<unsigned char> record = ReadCentralRecord(file, directory, candidate.position);
        if (record.empty())
            continue;
        const std::size_t nameLength = central::NameLength(record.data());
        if (nameLength > MaxEntryNameLength || !SameFoldedName(central::Name(record.data()), nameLength, folded))
            continue;
        return IndexedRecord{EntryPlace{candidate.position, candidate.index}, std::move(record)};
    }
    return IndexedRecord{};
}
} // namespace assetloader::detail::zip
