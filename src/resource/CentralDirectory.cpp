#include "CentralDirectory.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t EntrySignature = 0x02014b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t EntryHeaderSize = 46;
constexpr std::uint64_t SearchBack = 0xffff;
constexpr std::size_t MaxNameLength = 255;
constexpr std::uint32_t Placeholder = 0xffffffff;
constexpr std::uint64_t CountPlaceholder = 0xffff;
constexpr std::uint16_t Zip64FieldId = 0x0001;

std::uint64_t Little(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    while (count-- > 0)
        value = value << 8 | bytes[count];
    return value;
}
std::uint16_t U16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(Little(bytes, 2));
}
std::uint32_t U32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(Little(bytes, 4));
}
std::uint64_t U64(const unsigned char* bytes)
{
    return Little(bytes, 8);
}

struct Directory
{
    std::uint64_t start = 0;  // where the first entry header really is
    std::uint64_t offset = 0; // where the archive says it is
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The last occurrence of `signature` in `tail`, as minizip searches for it.
std::optional<std::uint64_t> FindLast(const std::vector<unsigned char>& tail, std::uint64_t tailStart,
                                      std::uint32_t signature)
{
    const auto first = static_cast<unsigned char>(signature & 0xff);
    for (std::size_t end = tail.size(); end >= 4; --end)
    {
        const std::size_t at = end - 4;
        if (tail[at] == first && U32(&tail[at]) == signature)
            return tailStart + at;
    }
    return std::nullopt;
}

std::optional<Directory> Zip64Directory(const RegularFile& file, const unsigned char* locator)
{
    if (U32(locator + 4) != 0 || U32(locator + 16) != 1)
        return std::nullopt;
    const std::uint64_t endPosition = U64(locator + 8);
    unsigned char end[Zip64EndSize];
    // minizip takes an end record at position 0 for none.
    if (endPosition == 0 || file.ReadAt(endPosition, end, sizeof end) != sizeof end || U32(end) != Zip64EndSignature)
        return std::nullopt;
    Directory directory;
    directory.entries = U64(end + 32);
    directory.size = U64(end + 40);
    directory.offset = U64(end + 48);
    directory.start = endPosition - directory.size;
    if (endPosition < directory.size || directory.start < directory.offset)
        return std::nullopt;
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
        if (const auto found = FindLast(tail, fileSize - back, EndSignature))
            return found;
        if (back == fileSize)
            break;
    }
    return std::nullopt;
}

// Finds the directory as minizip 1.1's unzOpen does: a Zip64 end record named
// by its locator first, else the classic end record. Junk before the archive
// shifts every recorded offset. minizip looks for the locator anywhere in the
// last 64 KiB; it is looked for only where it belongs, right before the end
// record, and the caller checks that minizip found the same directory.
std::optional<Directory> FindDirectory(const RegularFile& file)
{
    const auto endPosition = FindEndRecord(file);
    if (!endPosition || *endPosition == 0)
        return std::nullopt;
    unsigned char locator[Zip64LocatorSize];
    if (*endPosition >= Zip64LocatorSize &&
        file.ReadAt(*endPosition - Zip64LocatorSize, locator, sizeof locator) == sizeof locator &&
        U32(locator) == Zip64LocatorSignature)
        if (const auto directory = Zip64Directory(file, locator))
            return directory;

    unsigned char end[EndSize];
    if (file.ReadAt(*endPosition, end, sizeof end) != sizeof end)
        return std::nullopt;
    Directory directory;
    directory.entries = U16(end + 10);
    directory.size = U32(end + 12);
    directory.offset = U32(end + 16);
    if (*endPosition < directory.offset + directory.size)
        return std::nullopt;
    directory.start = *endPosition - directory.size;
    return directory;
}

// Serves the directory a chunk at a time: a directory that claims to be huge
// costs no more memory than a real one.
class DirectoryReader
{
public:
    DirectoryReader(const RegularFile& file, const Directory& directory) : m_file(file), m_directory(directory) {}

    // `size` bytes from `position` on in the directory, or null past its end.
    const unsigned char* View(std::uint64_t position, std::size_t size)
    {
        if (position > m_directory.size || size > m_directory.size - position)
            return nullptr;
        if (position < m_start || position + size > m_start + m_buffer.size())
        {
            const std::uint64_t left = m_directory.size - position;
            m_buffer.resize(static_cast<std::size_t>(std::max<std::uint64_t>(size, std::min(ChunkSize, left))));
            m_start = position;
            if (m_file.ReadAt(m_directory.start + position, m_buffer.data(), m_buffer.size()) != m_buffer.size())
            {
                m_buffer.clear();
                return nullptr;
            }
        }
        return &m_buffer[static_cast<std::size_t>(position - m_start)];
    }

private:
    static constexpr std::uint64_t ChunkSize = 256 * 1024;

    const RegularFile& m_file;
    const Directory& m_directory;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_start = 0;
};

// C-string semantics, as minizip compares: a stored name ends at its first NUL.
bool SameName(const unsigned char* stored, std::size_t length, std::string_view wanted)
{
    const void* nul = std::memchr(stored, 0, length);
    if (nul)
        length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - stored);
    if (length != wanted.size())
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (fold(stored[i]) != fold(static_cast<unsigned char>(wanted[i])))
            return false;
    }
    return true;
}

// Replaces placeholder sizes and offset with the values of the Zip64 field.
bool ResolveZip64(const unsigned char* extra, std::size_t length, std::uint64_t& uncompressed,
                  std::uint64_t& compressed, std::uint64_t& localHeader)
{
    for (std::size_t at = 0; at + 4 <= length;)
    {
        const std::uint16_t id = U16(extra + at);
        const std::size_t fieldSize = U16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        at += 4 + fieldSize;
        if (at > length)
            return false;
        if (id != Zip64FieldId)
            continue;
        std::size_t used = 0;
        for (std::uint64_t* value : {&uncompressed, &compressed, &localHeader})
        {
            if (*value != Placeholder)
                continue;
            if (used + 8 > fieldSize)
                return false;
            *value = U64(field + used);
            used += 8;
        }
        return true;
    }
    return false;
}

std::optional<ArchiveEntry> ReadEntry(const unsigned char* header, const Directory& directory)
{
    ArchiveEntry entry;
    entry.flags = U16(header + 8);
    entry.method = U16(header + 10);
    entry.crc = U32(header + 16);
    entry.compressedSize = U32(header + 20);
    entry.uncompressedSize = U32(header + 24);
    std::uint64_t localHeader = U32(header + 42);
    const bool placeholders =
        entry.compressedSize == Placeholder || entry.uncompressedSize == Placeholder || localHeader == Placeholder;
    if (placeholders && !ResolveZip64(header + EntryHeaderSize + U16(header + 28), U16(header + 30),
                                      entry.uncompressedSize, entry.compressedSize, localHeader))
        return std::nullopt;
    const std::uint64_t junk = directory.start - directory.offset;
    if (localHeader > UINT64_MAX - junk)
        return std::nullopt;
    entry.localHeader = localHeader + junk;
    return entry;
}

// Makes the entry whose header starts `position` bytes into the directory
// minizip's current file, after checking that minizip reads the same header.
bool GoToEntry(unzFile zip, const Directory& directory, std::uint64_t position, std::uint64_t index,
               const unsigned char* header)
{
    unz_global_info64 global;
    unz64_file_pos first;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry != directory.entries ||
        unzGetFilePos64(zip, &first) != UNZ_OK || first.pos_in_zip_directory != directory.offset)
        return false;
    const unz64_file_pos target{directory.offset + position, index};
    if (unzGoToFilePos64(zip, &target) != UNZ_OK)
        return false;
    unz_file_info64 info;
    char name[MaxNameLength + 1];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const std::size_t nameLength = U16(header + 28);
    return info.flag == U16(header + 8) && info.compression_method == U16(header + 10) &&
           info.crc == U32(header + 16) && info.compressed_size == U32(header + 20) &&
           info.uncompressed_size == U32(header + 24) && info.size_filename == nameLength &&
           std::memcmp(name, header + EntryHeaderSize, nameLength) == 0;
}
} // namespace

std::optional<ArchiveEntry> LocateEntry(const RegularFile& file, unzFile zip, const std::string& name)
{
    const std::string_view wanted(name.c_str());
    if (wanted.size() > MaxNameLength)
        return std::nullopt;
    const auto directory = FindDirectory(file);
    if (!directory)
        return std::nullopt;

    DirectoryReader reader(file, *directory);
    std::uint64_t position = 0;
    for (std::uint64_t index = 0;; ++index)
    {
        const unsigned char* header = reader.View(position, EntryHeaderSize);
        if (!header || U32(header) != EntrySignature)
            return std::nullopt;
        const std::size_t nameLength = U16(header + 28);
        const std::size_t recordSize = EntryHeaderSize + nameLength + U16(header + 30) + U16(header + 32);
        header = reader.View(position, recordSize);
        if (!header)
            return std::nullopt;
        if (nameLength <= MaxNameLength && SameName(header + EntryHeaderSize, nameLength, wanted))
        {
            if (!GoToEntry(zip, *directory, position, index, header))
                return std::nullopt;
            return ReadEntry(header, *directory);
        }
        // minizip's walk: a count of 0xFFFF may have overflowed, so it is ignored.
        if (directory->entries != CountPlaceholder && index + 1 == directory->entries)
            return std::nullopt;
        position += recordSize;
    }
}
