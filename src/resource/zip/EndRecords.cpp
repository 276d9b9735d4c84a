#include "zip/EndRecords.hpp"

#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace assetloader::detail
{
using namespace zip;

namespace
{
constexpr std::uint64_t SearchBack = 0xffff;

// The last occurrence of `signature` in `tail`, the end of the file, with room
// for a record of `recordSize` bytes behind it: one closer to the end starts
// no record. minizip takes it all the same, where it sees it.
std::optional<std::uint64_t> FindLast(const unsigned char* tail, std::size_t tailSize, std::uint64_t tailStart,
                                      std::uint32_t signature, std::size_t recordSize)
{
    const auto first = static_cast<unsigned char>(signature & 0xff);
    for (std::size_t end = tailSize; end >= recordSize; --end)
    {
        const std::size_t at = end - recordSize;
        if (tail[at] == first && U32(&tail[at]) == signature)
            return tailStart + at;
    }
    return std::nullopt;
}

// The Zip64 end record named by the locator at `locatorPosition`: where the
// locator says, or else right before the locator, which is where it is when
// junk was put before the archive after it was written.
std::optional<ArchiveDirectory> Zip64Directory(const RegularFile& file, std::uint64_t locatorPosition,
                                               const unsigned char* locator)
{
    if (U32(locator + 4) != 0 || U32(locator + 16) != 1)
        return std::nullopt;
    const std::uint64_t recorded = U64(locator + 8);
    unsigned char end[Zip64EndSize];
    const auto isEndAt = [&](std::uint64_t position) {
        return position <= locatorPosition && locatorPosition - position >= Zip64EndSize &&
               file.ReadAt(position, end, sizeof end) == sizeof end && U32(end) == Zip64EndSignature;
    };
    // minizip takes an end record at position 0 for none.
    std::uint64_t endPosition = recorded;
    if (recorded == 0 || !isEndAt(recorded))
    {
        endPosition = locatorPosition - Zip64EndSize;
        if (locatorPosition < Zip64EndSize || endPosition < recorded || !isEndAt(endPosition))
            return std::nullopt;
    }
    ArchiveDirectory directory;
    directory.entries = U64(end + 32);
    directory.size = U64(end + 40);
    directory.offset = U64(end + 48);
    if (endPosition < directory.size)
        return std::nullopt;
    directory.start = endPosition - directory.size;
    if (directory.start < directory.offset)
        return std::nullopt;
    directory.viewStart = endPosition - recorded;
    return directory;
}

// The end record: the last signature in the final 64 KiB, as minizip searches
// for it. Those 64 KiB are read in one call and kept with the file: the
// records before the end record, and often the index and the directory, are
// read from them.
std::optional<std::uint64_t> FindEndRecord(RegularFile& file)
{
    if (!file.KeepTail(SearchBack))
        return std::nullopt;
    return FindLast(file.Kept(), file.KeptSize(), file.KeptStart(), EndSignature, EndSize);
}

} // namespace

// A Zip64 end record named by its locator first, else the classic end record,
// as minizip 1.1's unzOpen reads them. minizip takes the last locator
// signature in the last 64 KiB for the locator; shown nothing past the end
// record, it finds the one right before it.
Checked<ArchiveDirectory> FindDirectory(RegularFile& file)
{
    const auto endPosition = FindEndRecord(file);
    unsigned char end[EndSize];
    if (!endPosition || *endPosition == 0 || file.ReadAt(*endPosition, end, sizeof end) != sizeof end)
        return Refusal::NoEndRecord;
    unsigned char locator[Zip64LocatorSize];
    const bool zip64 = *endPosition >= Zip64LocatorSize &&
                       file.ReadAt(*endPosition - Zip64LocatorSize, locator, sizeof locator) == sizeof locator &&
                       U32(locator) == Zip64LocatorSignature;
    if (zip64)
        if (auto directory = Zip64Directory(file, *endPosition - Zip64LocatorSize, locator))
        {
            directory->viewEnd = *endPosition + EndSize;
            return *directory;
        }

    ArchiveDirectory directory;
    directory.entries = U16(end + 10);
    directory.size = U32(end + 12);
    directory.offset = U32(end + 16);
    if (*endPosition < directory.offset + directory.size)
        return zip64 ? Refusal::Zip64EndInconsistent : Refusal::DirectoryPastFile;
    directory.start = *endPosition - directory.size;
    directory.viewEnd = *endPosition + EndSize;
    return directory;
}
} // namespace assetloader::detail
