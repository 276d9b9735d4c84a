#include "zip/IndexFormat.hpp"

#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace assetloader::detail::zip
{
std::optional<CandidateHeader> ReadCandidateHeader(const RegularFile& file, const ArchiveDirectory& directory,
                                                   std::uint64_t position)
{
    if (position > directory.size || directory.size - position < CentralHeaderSize)
        return std::nullopt;
    CandidateHeader header;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CandidateViewSize, directory.size - position));
    header.size = file.ReadAt(directory.start + position, header.bytes, wanted);
    if (header.size != wanted || U32(header.bytes) != CentralSignature)
        return std::nullopt;
    header.recordSize = central::RecordSize(header.bytes);
    // The record fits in the directory, so the name, no longer than the
    // longest a lookup matches, is in the bytes read.
    if (header.recordSize > directory.size - position || central::NameLength(header.bytes) > MaxEntryNameLength)
        return std::nullopt;
    return header;
}

std::optional<std::vector<IndexEntry>> LookupCandidates(const std::vector<unsigned char>& bucket, std::uint32_t hash,
                                                        const ArchiveDirectory& directory)
{
    const std::uint64_t scanReads =
        std::max<std::uint64_t>(1, directory.size / DirectoryChunkSize + (directory.size % DirectoryChunkSize != 0));
    // Each entry of the hash is compared with at most scanReads kept ones: for
    // a bucket of at most MaxBucketEntries, less than a scan's copying of the
    // directory costs. Only the kept ones are decoded.
    std::vector<IndexEntry> candidates;
    for (std::size_t at = 0; at + IndexEntrySize <= bucket.size(); at += IndexEntrySize)
    {
        const unsigned char* entry = &bucket[at];
        if (U32(entry) != hash)
            continue;
        const std::uint64_t position = U64(entry + 4);
        if (std::any_of(candidates.begin(), candidates.end(),
                        [position](const IndexEntry& kept) { return kept.position == position; }))
            continue;
        if (candidates.size() == scanReads)
            return std::nullopt;
        candidates.push_back({hash, position, U64(entry + 12)});
    }
    return candidates;
}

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
    const auto candidates = LookupCandidates(*bucket, hash, directory);
    if (!candidates)
        return std::nullopt;
    for (const IndexEntry& candidate : *candidates)
    {
        const auto header = ReadCandidateHeader(file, directory, candidate.position);
        if (!header || !SameFoldedName(central::Name(header->bytes), central::NameLength(header->bytes), folded))
            continue;
        // The name matched: the rest of the record, if the first read did not
        // reach its end.
        std::vector<unsigned char> record(header->recordSize);
        const std::size_t have = std::min(header->size, record.size());
        std::memcpy(record.data(), header->bytes, have);
        const std::size_t rest = record.size() - have;
        if (rest != 0 && file.ReadAt(directory.start + candidate.position + have, record.data() + have, rest) != rest)
            continue;
        return IndexedRecord{EntryPlace{candidate.position, candidate.index}, std::move(record)};
    }
    return IndexedRecord{};
}
} // namespace assetloader::detail::zip
