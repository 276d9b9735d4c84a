#pragma once

#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"
#include "zip/EndRecords.hpp"
#include "zip/FrameTable.hpp"
#include "zip/ZipFormat.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace assetloader::detail
{
// What the central directory records for one entry, Zip64 placeholders
// resolved from the entry's Zip64 field.
struct ArchiveEntry
{
    std::string name; // as stored, every byte of it
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeader = 0; // position in the file, junk before the archive included
    // A deflate entry's frame field read, when it has one that fits its sizes.
    std::shared_ptr<const FrameTable> frames;
};

// Where a central header is: bytes into the directory, and its index.
struct EntryPlace
{
    std::uint64_t position = 0;
    std::uint64_t index = 0;
};

// How much of the directory DirectoryReader reads at once: small enough for
// malloc to serve from its heap, never a fresh mapping. A scan of a directory
// of `size` bytes makes at least size / DirectoryChunkSize reads, rounded up.
constexpr std::uint64_t DirectoryChunkSize = 64 * 1024;

// Serves the directory a chunk at a time: a directory that claims to be huge
// costs no more memory than a real one.
class DirectoryReader
{
public:
    DirectoryReader(const RegularFile& file, const ArchiveDirectory& directory) : m_file(file), m_directory(directory)
    {
    }

    // `size` bytes from `position` on in the directory, or null past its end
    // or when the file cannot deliver them.
    const unsigned char* View(std::uint64_t position, std::size_t size)
    {
        if (position >= m_start && size <= m_length && position - m_start <= m_length - size)
            return &m_buffer[static_cast<std::size_t>(position - m_start)];
        return Refill(position, size);
    }

private:
    const unsigned char* Refill(std::uint64_t position, std::size_t size);

    const RegularFile& m_file;
    const ArchiveDirectory& m_directory;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    std::uint64_t m_start = 0;
};

// Visits the central headers in order, as minizip walks them, calling
// visit(header, place) with the whole record in view (header, name, extra
// field and comment; valid during the call only) until it returns true. A
// count of 0xFFFF (or 0) may have overflowed and is ignored: the walk then
// ends at the first record that is not a central header. Refuses with
// CentralHeaderBroken when a header the count promises is not there or runs
// past the directory.
template <class Visit> Reason WalkDirectory(const RegularFile& file, const ArchiveDirectory& directory, Visit visit)
{
    const bool counted = directory.entries != 0xffff && directory.entries != 0;
    DirectoryReader reader(file, directory);
    EntryPlace place;
    for (;; ++place.index)
    {
        if (counted && place.index == directory.entries)
            return {};
        const unsigned char* header = reader.View(place.position, zip::CentralHeaderSize);
        if (!header || zip::U32(header) != zip::CentralSignature)
            return counted ? Reason{Refusal::CentralHeaderBroken, 0} : Reason{};
        const std::size_t recordSize = zip::central::RecordSize(header);
        header = reader.View(place.position, recordSize);
        if (!header)
            return {Refusal::CentralHeaderBroken, 0};
        if (visit(header, place))
            return {};
        place.position += recordSize;
    }
}

// The index in directory order of the central header the walk finds at
// `position`; null when the walk passes the position by or ends before it.
// Reads the directory up to there.
std::optional<std::uint64_t> WalkedIndexAt(const RegularFile& file, const ArchiveDirectory& directory,
                                           std::uint64_t position);

// The stored name of the central header at `header`, every byte of it.
std::string StoredName(const unsigned char* header);

// The entry recorded by the central header at `header`, placeholders
// resolved; refused when a placeholder has no value in the Zip64 field.
Checked<ArchiveEntry> ReadCentralHeader(const unsigned char* header, const ArchiveDirectory& directory);
} // namespace assetloader::detail
