/*
 * Builds ZIP archives in memory one little-endian field at a time, with overrides that let a test
 * make fields disagree with the data. BuildZip goes through the entries once: each local header
 * and its data go to the output, while the matching central header collects in a second string
 * that is appended after the last entry and closed by the end records. Positions are counted from
 * the end of the prefix, not from the start of the string. WithLookupIndex takes such a finished
 * archive apart again, puts an index before the directory and corrects the recorded directory
 * offset.
 */
#include "ZipBuilder.hpp"

#include "Compress.hpp"

#include "LookupIndex.hpp"

#include <random>

#include <zlib.h>

#include <stdexcept>

using namespace assetloader;

namespace
{
// In a 32-bit size or offset field this sends a ZIP reader to the Zip64 extra field for the real
// value.
constexpr std::uint32_t Placeholder = 0xffffffff;

void Put(std::string& out, std::uint64_t value, int bytes)
{
    PutLittle(out, value, bytes);
}

// A Zip64 extra field holding `values`; none when there are none.
std::string Zip64Field(const std::vector<std::uint64_t>& values)
{
    // Without this an entry that needs no Zip64 values would still get a four-byte field header
    // with a size of 0.
    if (values.empty())
        return "";
    std::string data;
    for (std::uint64_t value : values)
        Put(data, value, 8);
    // Two sizes make 16 bytes of data, so the whole field takes 20 with its id and length.
    return ExtraField(0x0001, static_cast<std::uint16_t>(data.size()), data);
}

// Bytes given in `data` win over the method. A method outside the list leaves the content as it
// is, which is right for method 0 and lets an entry name a method its bytes do not follow.
std::string DataOf(const RawEntry& entry)
{
    if (entry.data)
        return *entry.data;
    switch (entry.method)
    {
    case 8:
    case 12:
    case 14:
    case 93:
    case 95: return Compress(entry.method, entry.content);
    default: return entry.content;
    }
}
} // namespace

void PutLittle(std::string& out, std::uint64_t value, int bytes)
{
    // Lowest byte first: 0x04034b50 in 4 bytes comes out as 50 4b 03 04. Higher bytes that do not
    // fit are dropped, and `bytes` must not exceed 8, the width of the value.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string Zip64EndRecord(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset)
{
    std::string record;
    Put(record, 0x06064b50, 4);
    // 2 + 2 + 4 + 4 + 4 * 8 = 44: the signature and this field itself, 12 bytes together, are not
    // counted. A field added below must raise it.
    Put(record, 44, 8); // the size of the rest of the record
    Put(record, 45, 2); // version made by
    Put(record, 45, 2); // version needed
    Put(record, 0, 4);  // this disk
    Put(record, 0, 4);  // the directory's disk
    // Written twice: the entries on this disk, then the entries in all.
    Put(record, entries, 8);
    Put(record, entries, 8);
    Put(record, directorySize, 8);
    Put(record, directoryOffset, 8);
    return record;
}

std::string Zip64Locator(std::uint64_t endRecordPosition, std::uint32_t disks)
{
    std::string locator;
    Put(locator, 0x07064b50, 4);
    Put(locator, 0, 4); // the end record's disk
    Put(locator, endRecordPosition, 8);
    Put(locator, disks, 4);
    return locator;
}

std::string ExtraField(std::uint16_t id, std::uint16_t declaredSize, const std::string& data)
{
    std::string field;
    Put(field, id, 2);
    // Written as declared and never compared with `data`, so a field can claim more or fewer bytes
    // than follow it.
    Put(field, declaredSize, 2);
    return field + data;
}

std::string EndRecord(std::uint16_t entries, std::uint32_t directorySize, std::uint32_t directoryOffset,
                      const std::string& comment)
{
    // With an empty comment the record is 4 + 4 + 2 + 2 + 4 + 4 + 2 = 22 bytes long, the length
    // WithLookupIndex counts back from the end.
    std::string record;
    Put(record, 0x06054b50, 4);
    Put(record, 0, 4); // disk numbers
    Put(record, entries, 2);
    Put(record, entries, 2);
    Put(record, directorySize, 4);
    Put(record, directoryOffset, 4);
    Put(record, comment.size(), 2);
    return record + comment;
}

std::string Deflate(const std::string& content, int level)
{
    z_stream stream{};
    // Negative window bits ask zlib for a bare deflate stream, without the zlib header and
    // checksum that a ZIP entry must not have.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst case for this stream, so a single call with Z_FINISH has room
    // to complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Freed before the result is looked at, so that the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

std::uint32_t Crc32(const std::string& content)
{
    // crc32_z takes a size_t length, so large contents need no splitting or narrowing.
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

std::string BuildZip(const RawArchive& archive)
{
    std::string out = archive.prefix;
    std::string directory;
    for (const RawEntry& entry : archive.entries)
    {
        const std::string data = DataOf(entry);
        // Taken from the content even when `data` is given, so bytes that decode to something else
        // fail the CRC check.
        const std::uint32_t crc = Crc32(entry.content);
        const std::uint64_t compressed = entry.zip64CompressedSize.value_or(data.size());
        const std::uint64_t uncompressed = entry.zip64UncompressedSize.value_or(entry.content.size());
        // A prefix of 10 bytes still leaves the first entry at offset 0, as when junk is put
        // before a finished archive.
        const std::uint64_t offset = out.size() - archive.prefix.size();
        std::vector<std::uint64_t> sizes;
        // The Zip64 field holds the uncompressed size first, the reverse of the order in the
        // headers.
        if (entry.zip64)
            sizes = {uncompressed, compressed};
        // Copied before the sizes are zeroed below: the central field keeps the real sizes when
        // the local one holds zeros.
        std::vector<std::uint64_t> centralValues = sizes;
        if (entry.zip64Offset)
            centralValues.push_back(offset);
        if (entry.dataDescriptor && entry.zip64)
            sizes = {0, 0};
        const std::string localExtra = entry.localExtra.value_or(Zip64Field(sizes));
        const std::string centralExtra = entry.extra.value_or(Zip64Field(centralValues));
        const std::string localName = entry.localName.value_or(entry.name);
        const std::uint32_t compressed32 = entry.zip64 ? Placeholder : static_cast<std::uint32_t>(compressed);
        const std::uint32_t uncompressed32 = entry.zip64 ? Placeholder : static_cast<std::uint32_t>(uncompressed);
        const std::uint32_t offset32 = entry.zip64Offset ? Placeholder : static_cast<std::uint32_t>(offset);
        // A reader needs version 4.5 of the format for Zip64 and 2.0 for deflate.
        const std::uint16_t version = entry.zip64 || entry.zip64Offset ? 45 : 20;
        const auto flags = static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
        // A false central CRC or size also goes into the local header and the descriptor where
        // those have no value of their own, so the copies agree unless a local override parts
        // them.
        const std::uint32_t centralCrc = entry.crc.value_or(crc);
        const std::uint32_t centralCompressed = entry.compressedSize.value_or(compressed32);
        const std::uint32_t centralUncompressed = entry.uncompressedSize.value_or(uncompressed32);
        const auto nameLength = static_cast<std::uint16_t>(entry.name.size());

        // With a data descriptor the local header records zeros.
        const bool inDescriptor = entry.dataDescriptor;
        Put(out, entry.localSignature.value_or(0x04034b50), 4);
        Put(out, version, 2);
        Put(out, entry.localFlags.value_or(flags), 2);
        Put(out, entry.localMethod.value_or(entry.method), 2);
        Put(out, 0, 4); // time and date
        Put(out, entry.localCrc.value_or(inDescriptor ? 0 : centralCrc), 4);
        Put(out, inDescriptor ? 0 : centralCompressed, 4);
        Put(out, entry.localUncompressedSize.value_or(inDescriptor ? 0 : centralUncompressed), 4);
        Put(out, entry.localNameLength.value_or(static_cast<std::uint16_t>(localName.size())), 2);
        Put(out, entry.localExtraLength.value_or(static_cast<std::uint16_t>(localExtra.size())), 2);
        out += localName + localExtra + data;
        if (entry.dataDescriptor)
        {
            // A Zip64 descriptor has 8-byte sizes and holds the values themselves, since the
            // 32-bit ones are only placeholders then.
            const int sizeBytes = entry.zip64 ? 8 : 4;
            Put(out, 0x08074b50, 4);
            Put(out, centralCrc, 4);
            Put(out, entry.zip64 ? compressed : centralCompressed, sizeBytes);
            Put(out, entry.zip64 ? uncompressed : centralUncompressed, sizeBytes);
        }

        Put(directory, 0x02014b50, 4);
        Put(directory, version, 2);
        Put(directory, version, 2);
        Put(directory, flags, 2);
        Put(directory, entry.method, 2);
        Put(directory, 0, 4);
        Put(directory, centralCrc, 4);
        Put(directory, centralCompressed, 4);
        Put(directory, centralUncompressed, 4);
        // Changes the number alone; the full name is still written below, so a reader that
        // believes it finds the extra field in the wrong place.
        Put(directory, entry.nameLength.value_or(nameLength), 2);
        Put(directory, centralExtra.size(), 2);
        Put(directory, entry.comment.size(), 2);
        Put(directory, 0, 2); // disk
        Put(directory, 0, 2); // internal attributes
        Put(directory, 0, 4); // external attributes
        Put(directory, entry.localOffset.value_or(offset32), 4);
        directory += entry.name + centralExtra + entry.comment;
    }
    const std::uint64_t directoryOffset = out.size() - archive.prefix.size();
    out += directory;
    const auto count = static_cast<std::uint16_t>(archive.entries.size());
    const std::uint32_t size = archive.directorySize.value_or(static_cast<std::uint32_t>(directory.size()));
    const std::uint32_t offset = archive.directoryOffset.value_or(static_cast<std::uint32_t>(directoryOffset));
    if (!archive.zip64End)
        return out + EndRecord(archive.entryCount.value_or(count), size, offset, archive.comment);
    const std::uint64_t endRecord = out.size() - archive.prefix.size();
    // The count, size and offset overrides land in this record, as the end record after it holds
    // nothing but placeholders.
    out +=
        Zip64EndRecord(archive.entryCount.value_or(count), size, offset) + Zip64Locator(endRecord, archive.zip64Disks);
    return out + EndRecord(0xffff, Placeholder, Placeholder, archive.comment);
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes on each platform.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string AssetLikeBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
    {
        // A run has 16 to 79 symbols, each one of six neighbouring letters: a base of 't' gives
        // 't' to 'y'. Both inner loops also watch the total, so the result has exactly `size`
        // bytes.
        const auto run = 16 + random() % 64;
        const char base = static_cast<char>('a' + random() % 20);
        for (unsigned i = 0; i < run && bytes.size() < size; ++i)
            bytes += static_cast<char>(base + static_cast<char>(random() % 6));
        // The limit is drawn anew before each byte, so the noise has at most seven bytes and is
        // often shorter. Changing the number of draws changes what each seed gives.
        for (unsigned i = 0; i < random() % 8 && bytes.size() < size; ++i)
            bytes += static_cast<char>(random());
    }
    return bytes;
}

namespace
{
std::uint64_t Little(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    // Undoes PutLittle, starting from the highest byte: 50 4b gives 0x4b50. The cast to unsigned
    // char keeps bytes from 0x80 up from being sign-extended over the rest.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}
} // namespace

std::string WithLookupIndex(const std::string& archive)
{
    // An end record without a comment is 22 bytes. The archive must have no prefix either, because
    // the offset read next is used as a position in the string.
    const std::size_t end = archive.size() - 22;
    const auto directoryAt = static_cast<std::size_t>(Little(archive, end + 16, 4));
    const std::string directory = archive.substr(directoryAt, end - directoryAt);
    std::vector<LookupIndexEntry> entries;
    // A central header has 46 fixed bytes, then the name, extra field and comment, whose lengths
    // stand at 28, 30 and 32.
    for (std::size_t at = 0; at + 46 <= directory.size();)
    {
        const auto nameLength = static_cast<std::size_t>(Little(directory, at + 28, 2));
        // The name is a view into `directory`, which must stay unchanged while `entries` is in
        // use. `at` counts from the start of the directory, not of the archive.
        entries.push_back({std::string_view(directory).substr(at + 46, nameLength), at, entries.size()});
        at += 46 + nameLength + Little(directory, at + 30, 2) + Little(directory, at + 32, 2);
    }
    // Needed before the index is written, as the index is told where the directory will stand
    // after it: a directory at 100 behind an index of 40 bytes moves to 140.
    const std::uint64_t indexSize = LookupIndexSize(entries);
    std::string endRecord = archive.substr(end);
    const std::uint64_t offset = directoryAt + indexSize;
    // Only the directory offset, bytes 16 to 19, changes. The entries' own offsets still hold,
    // since their data lies before the index.
    for (std::size_t i = 0; i < 4; ++i)
        endRecord[16 + i] = static_cast<char>(offset >> (8 * i) & 0xff);
    return archive.substr(0, directoryAt) +
           LookupIndex(entries, offset, directory.size(), entries.size(), archive.size() + indexSize) + directory +
           endRecord;
}
