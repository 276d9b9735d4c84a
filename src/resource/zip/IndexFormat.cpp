/*
 * Builds the bytes of an archive's name lookup index and reads them back. LookupIndex sorts the
 * entries by bucket and writes table, entries and trailer in one string. For reading, FindIndex
 * comes first: it checks the trailer against the archive and works out the IndexLocation that the
 * bucket and entry readers take. A lookup hashes the folded name, reads two neighbouring table
 * slots for the bucket's bounds, then reads only that bucket's entries. IndexAgrees instead walks
 * the whole index and compares it with a scan's entries.
 */
#include "zip/IndexFormat.hpp"

#include "checksum/Crc32.hpp"
#include "zip/ZipFormat.hpp"

#include <algorithm>

namespace assetloader::detail::zip
{
namespace
{
// The loader's one CRC-32, the value zlib's crc32 gives.
std::uint32_t TrailerCrc(const unsigned char* trailer)
{
    // The 56 bytes are two u32 and six u64 fields; the CRC itself follows at byte 56.
    return Crc32(0, trailer, 56);
}

// The smallest power of two not below `entries`: 5 gives 8, and 0 or 1 gives 1. A power of two
// lets `hash & (buckets - 1)` stand for the remainder.
std::uint64_t BucketCount(std::uint64_t entries)
{
    std::uint64_t buckets = 1;
    while (buckets < entries)
        buckets *= 2;
    return buckets;
}

// LookupIndexSize and LookupIndex must leave out the same entries, or the size announced would
// differ from the bytes written.
bool Indexed(const LookupIndexEntry& entry)
{
    return entry.storedName.size() <= MaxEntryNameLength;
}

IndexEntry Decode(const unsigned char* bytes)
{
    return {U32(bytes), U64(bytes + 4), U64(bytes + 12)};
}

// Needs first <= last <= index.count: the unsigned difference sizes the buffer and would wrap
// otherwise.
std::optional<std::vector<IndexEntry>> ReadEntries(const RegularFile& file, const IndexLocation& index,
                                                   std::uint64_t first, std::uint64_t last)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(last - first) * IndexEntrySize);
    // Past the table, closing slot included: with 4 buckets and first = 3, this is start + 40 +
    // 60.
    const std::uint64_t at = index.start + (index.buckets + 1) * 8 + first * IndexEntrySize;
    if (file.ReadAt(at, bytes.data(), bytes.size()) != bytes.size())
        return std::nullopt;
    std::vector<IndexEntry> entries;
    entries.reserve(static_cast<std::size_t>(last - first));
    for (std::size_t i = 0; i < bytes.size(); i += IndexEntrySize)
        entries.push_back(Decode(&bytes[i]));
    return entries;
}
} // namespace

std::uint32_t FoldedNameHash(std::string_view name)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name.substr(0, name.find('\0')))
    {
        // The XOR comes before the multiplication, which wraps at 32 bits. Another order or fold
        // would give hashes that indexes already written do not hold.
        hash ^= FoldNameByte(static_cast<unsigned char>(c));
        hash *= 16777619u;
    }
    return hash;
}

std::optional<IndexLocation> FindIndex(const RegularFile& file, const ArchiveDirectory& directory)
{
    unsigned char trailer[IndexTrailerSize];
    // The length test must come first: the subtraction in the read's offset would wrap for a
    // directory starting in the first 64 bytes.
    if (directory.start < IndexTrailerSize ||
        file.ReadAt(directory.start - IndexTrailerSize, trailer, sizeof trailer) != sizeof trailer ||
        U32(trailer) != IndexSignature || U32(trailer + 4) != IndexVersion ||
        U32(trailer + 56) != TrailerCrc(trailer) || U32(trailer + 60) != 0)
        return std::nullopt;
    IndexLocation index;
    index.buckets = U64(trailer + 8);
    index.count = U64(trailer + 16);
    const bool describes = U64(trailer + 24) == directory.offset && U64(trailer + 32) == directory.size &&
                           U64(trailer + 40) == directory.entries && U64(trailer + 48) == file.GetSize();
    // Every size checked before it is multiplied: each entry takes 20 bytes
    // and each bucket 8 of the bytes before the trailer.
    const std::uint64_t room = directory.start - IndexTrailerSize;
    // The strict `buckets < room / 8` leaves space for the table's extra slot. With both counts
    // bounded by division first, neither product exceeds room, so the last test compares true
    // sizes.
    const bool fits = index.buckets != 0 && (index.buckets & (index.buckets - 1)) == 0 && index.buckets < room / 8 &&
                      index.count <= room / IndexEntrySize &&
                      (index.buckets + 1) * 8 + index.count * IndexEntrySize <= room;
    if (!describes || !fits)
        return std::nullopt;
    // The trailer does not record the start, so it is counted back from the trailer: a directory
    // at 1000 with 4 buckets and 3 entries gives 936 - 40 - 60 = 836.
    index.start = room - (index.buckets + 1) * 8 - index.count * IndexEntrySize;
    return index;
}

std::optional<BucketBounds> ReadBucketBounds(const RegularFile& file, const IndexLocation& index, std::uint32_t hash)
{
    const std::uint64_t bucket = hash & (index.buckets - 1);
    unsigned char bounds[16];
    // One read takes the bucket's slot and the next one, where its entries end. The last bucket
    // needs no special case, since the table closes with the entry count.
    if (file.ReadAt(index.start + bucket * 8, bounds, sizeof bounds) != sizeof bounds)
        return std::nullopt;
    const std::uint64_t first = U64(bounds), last = U64(bounds + 8);
    // The order test precedes the subtraction, which could wrap. The limit keeps ReadBucket's
    // buffer to 1024 * 20 = 20480 bytes.
    if (first > last || last > index.count || last - first > MaxBucketEntries)
        return std::nullopt;
    return BucketBounds{first, last};
}

std::optional<std::vector<unsigned char>> ReadBucket(const RegularFile& file, const IndexLocation& index,
                                                     std::uint32_t hash)
{
    const auto bounds = ReadBucketBounds(file, index, hash);
    if (!bounds)
        return std::nullopt;
    // Left undecoded, so that LookupCandidates can decode only the entries whose hash matches.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(bounds->last - bounds->first) * IndexEntrySize);
    const std::uint64_t at = index.start + (index.buckets + 1) * 8 + bounds->first * IndexEntrySize;
    if (file.ReadAt(at, bytes.data(), bytes.size()) != bytes.size())
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<IndexEntry>> ReadIndexEntries(const RegularFile& file, const IndexLocation& index)
{
    // In pieces, so that an index claiming to be huge costs what it holds.
    std::vector<IndexEntry> entries;
    constexpr std::uint64_t Piece = 4096;
    // A count of 5000 is read as [0, 4096) and [4096, 5000); a failed piece discards those before
    // it.
    for (std::uint64_t first = 0; first < index.count; first += Piece)
    {
        const auto piece = ReadEntries(file, index, first, std::min(index.count, first + Piece));
        if (!piece)
            return std::nullopt;
        entries.insert(entries.end(), piece->begin(), piece->end());
    }
    return entries;
}

std::optional<std::vector<IndexEntry>> ReadIndexEntries(const RegularFile& file, const IndexLocation& index,
                                                        std::uint64_t first, std::uint64_t last)
{
    return ReadEntries(file, index, first, last);
}

// Looks at the signature alone, so it can be true where FindIndex returns null, as for a stale
// trailer.
bool HasIndexTrailer(const RegularFile& file, const ArchiveDirectory& directory)
{
    unsigned char signature[4];
    return directory.start >= IndexTrailerSize &&
           file.ReadAt(directory.start - IndexTrailerSize, signature, sizeof signature) == sizeof signature &&
           U32(signature) == IndexSignature;
}

bool IndexAgrees(const RegularFile& file, const IndexLocation& index, std::vector<IndexEntry> expected)
{
    // Compared before anything is read, so the expected count bounds the memory taken for entries.
    if (index.count != expected.size())
        return false;
    const auto entries = ReadIndexEntries(file, index);
    if (!entries)
        return false;
    // The bucket table, a piece at a time: each bucket's entries belong to it
    // and come in directory order.
    constexpr std::uint64_t Piece = 4096;
    std::vector<unsigned char> table(Piece * 8);
    std::uint64_t previous = 0;
    for (std::uint64_t bucket = 0; bucket <= index.buckets; bucket += Piece)
    {
        const auto count = static_cast<std::size_t>(std::min(Piece, index.buckets + 1 - bucket));
        if (file.ReadAt(index.start + bucket * 8, table.data(), count * 8) != count * 8)
            return false;
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::uint64_t begins = U64(&table[i * 8]);
            const std::uint64_t b = bucket + i;
            // Slot 0 must be 0, so the loop below has nothing to visit there and `b - 1` is not
            // used wrapped.
            if ((b == 0 && begins != 0) || begins < previous || begins > index.count ||
                (b == index.buckets && begins != index.count))
                return false;
            // Slot b closes bucket b - 1. For the table 0, 2, 2, 3, 3, slot 1 checks entries 0 and
            // 1 against bucket 0, slot 2 finds bucket 1 empty, and slot 3 checks entry 2 against
            // bucket 2.
            for (std::uint64_t e = previous; e < begins; ++e)
                if (((*entries)[e].hash & (index.buckets - 1)) != b - 1 ||
                    (e > previous && (*entries)[e].index <= (*entries)[e - 1].index))
                    return false;
            previous = begins;
        }
    }
    std::vector<IndexEntry> held = *entries;
    const auto byIndex = [](const IndexEntry& a, const IndexEntry& b) { return a.index < b.index; };
    // The layout is proved by now; sorting both sides by index makes the comparison independent of
    // the order `expected` came in.
    std::sort(held.begin(), held.end(), byIndex);
    std::sort(expected.begin(), expected.end(), byIndex);
    return held == expected;
}
} // namespace assetloader::detail::zip

namespace assetloader
{
using namespace detail::zip;

// Depends only on the names' lengths, so it can be known before the offsets and the archive length
// LookupIndex needs. Three indexed entries make 4 buckets: 40 + 60 + 64 = 164 bytes.
std::uint64_t LookupIndexSize(const std::vector<LookupIndexEntry>& entries)
{
    const auto count = static_cast<std::uint64_t>(std::count_if(entries.begin(), entries.end(), Indexed));
    return (BucketCount(count) + 1) * 8 + count * IndexEntrySize + IndexTrailerSize;
}

// `archiveLength` must be the finished file's length, index included, because FindIndex compares
// it with the file's size.
std::string LookupIndex(const std::vector<LookupIndexEntry>& entries, std::uint64_t directoryOffset,
                        std::uint64_t directorySize, std::uint64_t directoryEntries, std::uint64_t archiveLength)
{
    std::vector<IndexEntry> indexed;
    for (const LookupIndexEntry& entry : entries)
        if (Indexed(entry))
            indexed.push_back({FoldedNameHash(entry.storedName), entry.position, entry.index});
    const std::uint64_t buckets = BucketCount(indexed.size());
    // Index breaks ties within a bucket, even between different hashes; IndexAgrees requires this
    // rising order.
    std::sort(indexed.begin(), indexed.end(), [buckets](const IndexEntry& a, const IndexEntry& b) {
        const std::uint64_t bucketA = a.hash & (buckets - 1), bucketB = b.hash & (buckets - 1);
        return bucketA != bucketB ? bucketA < bucketB : a.index < b.index;
    });

    std::string out;
    std::uint64_t at = 0;
    for (std::uint64_t bucket = 0; bucket <= buckets; ++bucket)
    {
        // `at` only moves forward, which relies on the sort above. Entries in buckets 0, 0 and 2
        // of 4 give the slots 0, 2, 2, 3, 3: an empty bucket repeats its neighbour's start, and
        // the closing slot gets the count.
        while (at < indexed.size() && (indexed[at].hash & (buckets - 1)) < bucket)
            ++at;
        Put64(out, at);
    }
    for (const IndexEntry& entry : indexed)
    {
        Put32(out, entry.hash);
        Put64(out, entry.position);
        Put64(out, entry.index);
    }
    std::string trailer;
    Put32(trailer, IndexSignature);
    Put32(trailer, IndexVersion);
    Put64(trailer, buckets);
    Put64(trailer, indexed.size());
    Put64(trailer, directoryOffset);
    Put64(trailer, directorySize);
    Put64(trailer, directoryEntries);
    Put64(trailer, archiveLength);
    // Must be computed here, when the trailer holds exactly the 56 bytes the CRC covers.
    Put32(trailer, TrailerCrc(reinterpret_cast<const unsigned char*>(trailer.data())));
    Put32(trailer, 0);
    return out + trailer;
}
} // namespace assetloader
