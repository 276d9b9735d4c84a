#include "ZipBuilder.hpp"

#include <zlib.h>

#include <stdexcept>

namespace
{
constexpr std::uint32_t Placeholder = 0xffffffff;

void Put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string Zip64Field(std::uint64_t uncompressed, std::uint64_t compressed)
{
    std::string field;
    Put(field, 0x0001, 2);
    Put(field, 16, 2);
    Put(field, uncompressed, 8);
    Put(field, compressed, 8);
    return field;
}

std::string DataOf(const RawEntry& entry)
{
    if (entry.data)
        return *entry.data;
    return entry.method == 8 ? Deflate(entry.content) : entry.content;
}
} // namespace

std::string Deflate(const std::string& content)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::uint32_t Crc32(const std::string& content)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

std::string BuildZip(const RawArchive& archive)
{
    std::string out = archive.prefix;
    std::string directory;
    for (const RawEntry& entry : archive.entries)
    {
        const std::string data = DataOf(entry);
        const std::uint32_t crc = Crc32(entry.content);
        const std::uint64_t compressed = entry.zip64CompressedSize.value_or(data.size());
        const std::uint64_t uncompressed = entry.zip64UncompressedSize.value_or(entry.content.size());
        const std::string zip64 = entry.zip64 ? Zip64Field(uncompressed, compressed) : "";
        const std::uint32_t compressed32 = entry.zip64 ? Placeholder : static_cast<std::uint32_t>(compressed);
        const std::uint32_t uncompressed32 = entry.zip64 ? Placeholder : static_cast<std::uint32_t>(uncompressed);
        const std::uint16_t version = entry.zip64 ? 45 : 20;
        const auto nameLength = static_cast<std::uint16_t>(entry.name.size());
        const auto offset = static_cast<std::uint32_t>(out.size() - archive.prefix.size());

        Put(out, entry.localSignature.value_or(0x04034b50), 4);
        Put(out, version, 2);
        Put(out, entry.flags, 2);
        Put(out, entry.localMethod.value_or(entry.method), 2);
        Put(out, 0, 4); // time and date
        Put(out, entry.localCrc.value_or(entry.crc.value_or(crc)), 4);
        Put(out, entry.compressedSize.value_or(compressed32), 4);
        Put(out, entry.uncompressedSize.value_or(uncompressed32), 4);
        Put(out, entry.localNameLength.value_or(nameLength), 2);
        Put(out, entry.localExtraLength.value_or(static_cast<std::uint16_t>(zip64.size())), 2);
        out += entry.name + zip64 + data;

        Put(directory, 0x02014b50, 4);
        Put(directory, version, 2);
        Put(directory, version, 2);
        Put(directory, entry.flags, 2);
        Put(directory, entry.method, 2);
        Put(directory, 0, 4);
        Put(directory, entry.crc.value_or(crc), 4);
        Put(directory, entry.compressedSize.value_or(compressed32), 4);
        Put(directory, entry.uncompressedSize.value_or(uncompressed32), 4);
        Put(directory, entry.nameLength.value_or(nameLength), 2);
        Put(directory, zip64.size(), 2);
        Put(directory, 0, 2); // comment
        Put(directory, 0, 2); // disk
        Put(directory, 0, 2); // internal attributes
        Put(directory, 0, 4); // external attributes
        Put(directory, entry.localOffset.value_or(offset), 4);
        directory += entry.name + zip64;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size() - archive.prefix.size());
    out += directory;
    const auto count = static_cast<std::uint16_t>(archive.entries.size());
    Put(out, 0x06054b50, 4);
    Put(out, 0, 4); // disk numbers
    Put(out, archive.entryCount.value_or(count), 2);
    Put(out, archive.entryCount.value_or(count), 2);
    Put(out, archive.directorySize.value_or(static_cast<std::uint32_t>(directory.size())), 4);
    Put(out, archive.directoryOffset.value_or(directoryOffset), 4);
    Put(out, archive.comment.size(), 2);
    out += archive.comment;
    return out;
}
