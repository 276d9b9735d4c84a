#pragma once

#include "LookupIndex.hpp"
#include "platform/RegularFile.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/EndRecords.hpp"
#include "zip/ZipFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lookup index an archive may carry right before its central directory:
// a hash table of folded entry names, so that a lookup reads a few small
// pieces of the file whatever the archive's size. It is data in the file,
// read afresh at every lookup and trusted for nothing: an entry it points at
// is read and checked as a scanned one is. Its bytes (little-endian):
//
//   bucket table  (buckets + 1) x u64: where each bucket's entries begin, in
//                 entries; the last is the entry count
//   entries       count x 20 bytes: u32 hash of the folded name, u64 position
//                 of the central header (bytes from the directory's start), u64
//                 its index in directory order; by bucket (hash mod buckets),
//                 then by index
//   trailer       64 bytes, ending where the directory begins: "ALIX", u32
//                 version 1, u64 buckets (a power of two), u64 count, u64 the
//                 directory's offset, u64 its size and u64 its entries as the
//                 end records give them, u64 the archive's length, u32 the
//                 CRC-32 of the trailer's first 56 bytes, u32 0
//
// Entries whose stored names are 256 bytes or longer are left out; the hash
// is FNV-1a (32 bits) of the name up to its first NUL, a-z folded to A-Z and
// a backslash to a slash, as SameFoldedName compares (FoldNameByte). The
// index describes an archive only while all the trailer's fields hold: an
// archive edited by any other tool is scanned. The format is here and in
// IndexFormat.cpp; the lookups that go through it, in IndexLookup.cpp.
namespace assetloader::detail::zip
{
constexpr std::uint32_t IndexSignature = 0x58494c41; // "ALIX"
constexpr std::uint32_t IndexVersion = 1;
constexpr std::size_t IndexTrailerSize = 64;
constexpr std::size_t IndexEntrySize = 20;
// A bucket holding more is taken for a forged one: the archive is scanned.
constexpr std::uint64_t MaxBucketEntries = 1024;

// FNV-1a of `name` up to its first NUL, each byte folded by FoldNameByte:
// a stored name and the lookup name it matches hash alike.
std::uint32_t FoldedNameHash(std::string_view name);

// One entry as the index records it.
struct IndexEntry
{
    std::uint32_t hash = 0;
    std::uint64_t position = 0;
    std::uint64_t index = 0;

    bool operator==(const IndexEntry& other) const
    {
        return hash == other.hash && position == other.position && index == other.index;
    }
};

// Where an archive's index is, once its trailer describes this archive.
struct IndexLocation
{
    std::uint64_t start = 0; // the bucket table
    std::uint64_t buckets = 0;
    std::uint64_t count = 0;
};

// The index of `directory`'s archive, when a trailer stands right before the
// directory and every field of it describes the archive as it is now.
std::optional<IndexLocation> FindIndex(const RegularFile& file, const ArchiveDirectory& directory);

// Where the entries of the bucket `hash` falls in are: [first, last) in the
// index's order; null when the table cannot be read there, or its bounds are
// out of order, past the count or more than MaxBucketEntries apart.
struct BucketBounds
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
std::optional<BucketBounds> ReadBucketBounds(const RegularFile& file, const IndexLocation& index, std::uint32_t hash);

// The entries of the bucket `hash` falls in, IndexEntrySize bytes each, as
// the index holds them; null when the index cannot deliver them or their
// bounds do not hold (ReadBucketBounds).
std::optional<std::vector<unsigned char>> ReadBucket(const RegularFile& file, const IndexLocation& index,
                                                     std::uint32_t hash);

// Every entry of the index, in its order; null when it cannot be read.
std::optional<std::vector<IndexEntry>> ReadIndexEntries(const RegularFile& file, const IndexLocation& index);
// The entries [first, last) of the index, last <= its count; null when they
// cannot be read.
std::optional<std::vector<IndexEntry>> ReadIndexEntries(const RegularFile& file, const IndexLocation& index,
                                                        std::uint64_t first, std::uint64_t last);

// Whether a trailer stands right before the directory, describing the
// archive or not.
bool HasIndexTrailer(const RegularFile& file, const ArchiveDirectory& directory);

// Whether the index holds exactly `expected`, the entries a scan of the
// directory finds, laid out as the format says: every bucket's entries where
// the table says, in directory order. Reads no more entries than expected.
bool IndexAgrees(const RegularFile& file, const IndexLocation& index, std::vector<IndexEntry> expected);

// The most of a candidate's central header a lookup reads before comparing
// its name: the fixed fields and the longest name a lookup matches.
constexpr std::size_t CandidateViewSize = CentralHeaderSize + MaxEntryNameLength;

// A central header as a lookup through the index first reads it: its fixed
// fields and its name, whole, with whatever of the rest of its record fits in
// the same CandidateViewSize bytes.
struct CandidateHeader
{
    unsigned char bytes[CandidateViewSize];
    std::size_t size = 0;       // bytes read
    std::size_t recordSize = 0; // of the whole record: name, extra field, comment
};

// The central header at `position` in the directory, as above, read with one
// read of at most CandidateViewSize bytes; null when no central header stands
// there whose whole record lies within the directory, or when its name is
// 256 bytes or longer (no lookup matches it).
std::optional<CandidateHeader> ReadCandidateHeader(const RegularFile& file, const ArchiveDirectory& directory,
                                                   std::uint64_t position);

// The candidates a lookup of a name whose hash is `hash` reads, from its
// bucket's entries as ReadBucket gives them: those of that hash, each position
// once (where it first comes), in the bucket's order. Null when there are
// more of them than the reads a scan of the directory makes (one per
// DirectoryChunkSize bytes, at least one), which only a forged index or
// entries whose names collide hold: the lookup then scans, so that no index
// makes a lookup cost more than a scan does, beyond the index's own three
// small reads.
std::optional<std::vector<IndexEntry>> LookupCandidates(const std::vector<unsigned char>& bucket, std::uint32_t hash,
                                                        const ArchiveDirectory& directory);

// What a lookup through the index found: the central header it takes for the
// name, whole (header, name, extra field and comment), and where the index
// says it is; `record` is empty when no candidate's name is the name.
struct IndexedRecord
{
    EntryPlace place;
    std::vector<unsigned char> record;
};

// Through the index, when one describes `directory`'s archive: the first of
// LookupCandidates in the name's bucket whose stored name is `folded` (a name
// folded as lookups fold it, no NUL, at most MaxEntryNameLength bytes),
// compared by SameFoldedName. Each candidate costs one read of its fixed
// fields and name (ReadCandidateHeader); only the one whose name matched has
// the rest of its record (extra field, comment) read. Null when there is no
// such index or its bucket cannot be used: the archive is then scanned.
std::optional<IndexedRecord> FindIndexedEntry(const RegularFile& file, const ArchiveDirectory& directory,
                                              const std::string& folded);

} // namespace assetloader::detail::zip
