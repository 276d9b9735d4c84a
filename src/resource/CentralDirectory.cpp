#include "CentralDirectory.hpp"

#include "ZipFields.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace zip;

namespace
{
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::uint64_t SearchBack = 0xffff;

// The last occurrence of `signature` in `tail`, the end of the file, with room
// for a record of `recordSize` bytes behind it: one closer to the end starts
// no record. minizip takes it all the same, where it sees it.
std::optional<std::uint64_t> FindLast(const std::vector<unsigned char>& tail, std::uint64_t tailStart,
                                      std::uint32_t signature, std::size_t recordSize)
{
    const auto first = static_cast<unsigned char>(signature & 0xff);
    for (std::size_t end = tail.size(); end >= recordSize; --end)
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
// for it. Most archives have no comment, so the last KiB is tried first.
std::optional<std::uint64_t> FindEndRecord(const RegularFile& file)
{
    const std::uint64_t fileSize = file.GetSize();
    for (std::uint64_t back : {std::uint64_t{1024}, SearchBack})
    {
        back = std::min(back, fileSize);
        std::vector<unsigned char> tail(static_cast<std::size_t>(back));
        if (file.ReadAt(fileSize - back, tail.data(), tail.size()) != tail.size())
            return std::nullopt;
        if (const auto found = FindLast(tail, fileSize - back, EndSignature, EndSize))
            return found;
        if (back == fileSize)
            break;
    }
    return std::nullopt;
}

} // namespace

// A Zip64 end record named by its locator first, else the classic end record,
// as minizip 1.1's unzOpen reads them. minizip takes the last locator
// signature in the last 64 KiB for the locator; shown nothing past the end
// record, it finds the one right before it.
Checked<ArchiveDirectory> FindDirectory(const RegularFile& file)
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

const unsigned char* DirectoryReader::Refill(std::uint64_t position, std::size_t size)
{
    // Small enough for malloc to serve from its heap, never a fresh mapping.
    constexpr std::uint64_t ChunkSize = 64 * 1024;
    if (position > m_directory.size || size > m_directory.size - position)
        return nullptr;
    const std::uint64_t left = m_directory.size - position;
    const auto length = static_cast<std::size_t>(std::max<std::uint64_t>(size, std::min(ChunkSize, left)));
    if (length > m_capacity)
    {
        m_buffer.reset(new unsigned char[length]);
        m_capacity = length;
    }
    m_start = position;
    m_length = m_file.ReadAt(m_directory.start + position, m_buffer.get(), length);
    if (m_length != length)
    {
        m_length = 0;
        return nullptr;
    }
    return m_buffer.get();
}

namespace
{
// C-string semantics, as minizip compares: a stored name ends at its first NUL.
// `folded` is the name looked for with a-z folded to A-Z; it holds no NUL.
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

} // namespace

Checked<ArchiveEntry> ReadCentralHeader(const unsigned char* header, const ArchiveDirectory& directory)
{
    const std::size_t nameLength = U16(header + 28);
    ArchiveEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(header + EntryHeaderSize), nameLength);
    entry.flags = U16(header + 8);
    entry.method = U16(header + 10);
    entry.crc = U32(header + 16);
    entry.compressedSize = U32(header + 20);
    entry.uncompressedSize = U32(header + 24);
    std::uint64_t localHeader = U32(header + 42);
    const bool placeholders =
        entry.compressedSize == Placeholder || entry.uncompressedSize == Placeholder || localHeader == Placeholder;
    if (placeholders && !ResolveZip64(header + EntryHeaderSize + nameLength, U16(header + 30),
                                      {&entry.uncompressedSize, &entry.compressedSize, &localHeader}))
        return Refusal::Zip64FieldMissing;
    if (localHeader > UINT64_MAX - directory.Junk())
        return Refusal::LocalHeaderMissing;
    entry.localHeader = localHeader + directory.Junk();
    return Checked<ArchiveEntry>(std::move(entry));
}

Refused CheckDirectoryWithMinizip(unzFile zip, const ArchiveDirectory& directory)
{
    unz_global_info64 global;
    unz64_file_pos first;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry != directory.entries ||
        unzGetFilePos64(zip, &first) != UNZ_OK || first.pos_in_zip_directory != directory.offset)
        return {Refusal::MinizipDirectoryDiffers, 0};
    return {};
}

Refused CheckWithMinizip(unzFile zip, const ArchiveDirectory& directory, EntryPlace place, const ArchiveEntry& entry)
{
    const Refused disagrees{Refusal::MinizipDisagrees, 0};
    const unz64_file_pos target{directory.offset + place.position, place.index};
    if (unzGoToFilePos64(zip, &target) != UNZ_OK)
        return disagrees;
    // Room for the whole stored name: check reads entries of any name length,
    // lookups only those under 256 bytes, which need no allocation.
    unz_file_info64 info;
    char shortName[MaxEntryNameLength + 1];
    std::unique_ptr<char[]> longName;
    char* name = shortName;
    if (entry.name.size() > MaxEntryNameLength)
        name = (longName = std::make_unique<char[]>(entry.name.size() + 1)).get();
    if (unzGetCurrentFileInfo64(zip, &info, name, static_cast<uLong>(entry.name.size() + 1), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return disagrees;
    // Some builds of minizip 1.1 resolve Zip64 sizes themselves (zlib's own
    // copy; Debian's only where long is 32 bits): resolve what is still a
    // placeholder, then compare.
    std::uint64_t compressed = info.compressed_size, uncompressed = info.uncompressed_size;
    if (compressed == Placeholder || uncompressed == Placeholder)
    {
        std::vector<unsigned char> extra(info.size_file_extra);
        if (unzGetCurrentFileInfo64(zip, nullptr, nullptr, 0, extra.data(), info.size_file_extra, nullptr, 0) !=
                UNZ_OK ||
            !ResolveZip64(extra.data(), extra.size(), {&uncompressed, &compressed}))
            return disagrees;
    }
    const bool same = info.flag == entry.flags && info.compression_method == entry.method && info.crc == entry.crc &&
                      compressed == entry.compressedSize && uncompressed == entry.uncompressedSize &&
                      info.size_filename == entry.name.size() &&
                      std::memcmp(name, entry.name.data(), entry.name.size()) == 0;
    return same ? Refused{} : disagrees;
}

Checked<ArchiveEntry> FindEntry(const RegularFile& file, const ArchiveDirectory& directory, const std::string& name,
                                EntryPlace& place)
{
    std::string wanted(name.c_str());
    if (wanted.size() > MaxEntryNameLength)
        return Refusal::NoEntry;
    for (char& c : wanted)
        c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));

    // The header is read while it is in view: the walk's buffer goes with it.
    std::optional<Checked<ArchiveEntry>> found;
    const Refused walked = WalkDirectory(file, directory, [&](const unsigned char* header, EntryPlace at) {
        const std::size_t nameLength = U16(header + 28);
        if (nameLength > MaxEntryNameLength || !SameName(header + EntryHeaderSize, nameLength, wanted))
            return false;
        found.emplace(ReadCentralHeader(header, directory));
        place = at;
        return true;
    });
    if (found)
        return std::move(*found);
    return walked.refusal != Refusal::None ? walked : Refused{Refusal::NoEntry, 0};
}
