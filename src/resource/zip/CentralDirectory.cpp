/*
 * Reads the central directory through one reused buffer and turns its headers into entries. Walks
 * ask the reader for the fixed part of a header and then for the whole record, and either request
 * may refill the buffer, so pointers from earlier requests must not be kept. Decoding copies what
 * it needs out of the record while it is in view.
 */
#include "zip/CentralDirectory.hpp"

#include "content/Method.hpp"

#include <algorithm>
#include <utility>

namespace assetloader::detail
{
using namespace zip;

const unsigned char* DirectoryReader::Refill(std::uint64_t position, std::size_t size)
{
    if (position > m_directory.size || size > m_directory.size - position)
        return nullptr;
    const std::uint64_t left = m_directory.size - position;
    // A record longer than a chunk is still read whole. With 100000 bytes in the directory, 46
    // bytes asked at 65000 load the remaining 35000.
    const auto length = static_cast<std::size_t>(std::max<std::uint64_t>(size, std::min(DirectoryChunkSize, left)));
    if (length > m_capacity)
    {
        m_buffer.reset(new unsigned char[length]);
        m_capacity = length;
    }
    m_start = position;
    m_length = m_file.ReadAt(m_directory.start + position, m_buffer.get(), length);
    if (m_length != length)
    {
        // A partial read must not satisfy a later View, so the buffer is marked empty.
        m_length = 0;
        return nullptr;
    }
    return m_buffer.get();
}

std::optional<std::uint64_t> WalkedIndexAt(const RegularFile& file, const ArchiveDirectory& directory,
                                           std::uint64_t position)
{
    std::optional<std::uint64_t> found;
    WalkDirectory(file, directory, [&](const unsigned char*, EntryPlace place) {
        if (place.position == position)
            found = place.index;
        // Positions only grow, so the walk can stop once it reaches or passes the target: with
        // headers at 0, 60 and 130, position 60 yields index 1 and position 100 stops at 130 with
        // null.
        return place.position >= position;
    });
    return found;
}

std::string StoredName(const unsigned char* header)
{
    return std::string(reinterpret_cast<const char*>(central::Name(header)), central::NameLength(header));
}

Checked<ArchiveEntry> ReadCentralHeader(const unsigned char* header, const ArchiveDirectory& directory)
{
    ArchiveEntry entry;
    entry.name = StoredName(header);
    entry.flags = central::Flags(header);
    entry.method = central::Method(header);
    entry.crc = central::Crc(header);
    entry.compressedSize = central::CompressedSize(header);
    entry.uncompressedSize = central::UncompressedSize(header);
    std::uint64_t localHeader = central::LocalHeaderOffset(header);
    const bool placeholders =
        entry.compressedSize == Placeholder || entry.uncompressedSize == Placeholder || localHeader == Placeholder;
    // The order of the pointers matters: the Zip64 field stores its values as uncompressed size,
    // compressed size, header offset.
    if (placeholders && !ResolveZip64(central::Extra(header), central::ExtraLength(header),
                                      {&entry.uncompressedSize, &entry.compressedSize, &localHeader}))
        return Refusal::Zip64FieldMissing;
    if (localHeader > UINT64_MAX - directory.Junk())
        return Refusal::LocalHeaderMissing;
    entry.localHeader = localHeader + directory.Junk();
    // Runs after the Zip64 step because the frame field is checked against the real sizes. A
    // missing or unfit field leaves `frames` null and the entry still valid.
    if (entry.method == method::Deflated)
        if (auto frames = zip::ReadFrameField(central::Extra(header), central::ExtraLength(header),
                                              entry.uncompressedSize, entry.compressedSize))
            entry.frames = std::make_shared<const FrameTable>(std::move(*frames));
    return Checked<ArchiveEntry>(std::move(entry));
}
} // namespace assetloader::detail
