/*
 * Writes a ZIP archive strictly forwards: since each entry arrives with its sizes and checksum
 * known, no header has to be patched later. Add writes a local header and the data, and keeps a
 * record of both. Finish turns those records into the central directory and closes the archive.
 * m_offset counts the bytes written from zero, and the offsets stored in the archive derive from
 * it, so the stream should start empty and be written through Write alone. Add is called for each
 * entry, then Finish once.
 */
#include "ZipArchiveWriter.hpp"

#include "LookupIndex.hpp"
#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <stdexcept>

using namespace assetloader;

namespace
{
using assetloader::detail::zip::Put16;
using assetloader::detail::zip::Put32;
using assetloader::detail::zip::Put64;

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t EndSignature = 0x06054b50;

constexpr std::uint16_t Zip64FieldId = 0x0001;
constexpr std::uint32_t Placeholder = 0xffffffff;
constexpr std::uint16_t CountPlaceholder = 0xffff;

// The high byte 3 names Unix as the host, which is what makes readers take the upper half of the
// external attributes as a file mode.
constexpr std::uint16_t MadeBy = 3 << 8 | 45; // Unix, version 4.5
constexpr std::uint16_t Needed = 20;          // deflate
constexpr std::uint16_t NeededZip64 = 45;

// The version a reader needs: Zip64's, and bzip2's 4.6 or LZMA's 6.3
// (APPNOTE 4.4.3.2), which Zstandard and xz, added after it, take too.
std::uint16_t NeededFor(std::uint16_t method, bool zip64)
{
    const std::uint16_t format = zip64 ? NeededZip64 : Needed;
    // The higher need wins: method 8 gives 20, or 45 with Zip64; method 12 gives 46 either way, as
    // 46 is above both; method 14 gives 63.
    const std::uint16_t forMethod = method == 12 ? 46 : method == 14 || method == 93 || method == 95 ? 63 : 0;
    return std::max(format, forMethod);
}
constexpr std::uint16_t Utf8Flag = 0x0800;
constexpr std::uint16_t DosTime = 0;                   // 00:00:00
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0, so this is 33. Month
// and day count from 1, so a plain 0 would be no valid date.
constexpr std::uint16_t DosDate = 0 << 9 | 1 << 5 | 1; // 1980-01-01
constexpr std::uint32_t UnixFileMode = 0100644u << 16; // regular file, rw-r--r--

bool Fits32(std::uint64_t value)
{
    // Strictly less, because 0xffffffff itself means "see the Zip64 field": a size of 0xfffffffe
    // is stored as it is, 0xffffffff goes to Zip64.
    return value < Placeholder;
}

std::uint32_t Classic(std::uint64_t value)
{
    return Fits32(value) ? static_cast<std::uint32_t>(value) : Placeholder;
}

// Names with bytes outside ASCII are marked as UTF-8, which is what they are
// on every system this tool runs on (std::filesystem's u8string).
std::uint16_t FlagsFor(const std::string& name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return Utf8Flag;
    return 0;
}

// Puts the id and length before the values: two sizes make 4 + 16 = 20 bytes. No values give no
// field at all, so callers can append the result without a test.
std::string Zip64Field(const std::string& values)
{
    std::string field;
    if (values.empty())
        return field;
    Put16(field, Zip64FieldId);
    Put16(field, static_cast<std::uint16_t>(values.size()));
    return field + values;
}
} // namespace

void ZipArchiveWriter::Write(const std::string& bytes)
{
    // A short count is a failure, and m_offset moves only after a full write. fwrite may just
    // buffer the bytes; flushing and closing the stream are left to its owner.
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        throw std::runtime_error("cannot write the archive");
    m_offset += bytes.size();
}

void ZipArchiveWriter::Add(const PackedEntry& entry)
{
    const std::uint64_t compressedSize = entry.data.size();
    // A local Zip64 field holds both sizes or neither.
    std::string zip64Sizes;
    // The uncompressed size goes first, the reverse of the classic fields below. An entry of 5 GiB
    // packed into 1 GiB stores both here, although the second would fit.
    if (!Fits32(entry.size) || !Fits32(compressedSize))
    {
        Put64(zip64Sizes, entry.size);
        Put64(zip64Sizes, compressedSize);
    }
    const std::string extra = Zip64Field(zip64Sizes);

    std::string header;
    Put32(header, LocalSignature);
    Put16(header, NeededFor(entry.method, !extra.empty()));
    Put16(header, FlagsFor(entry.name));
    Put16(header, entry.method);
    Put16(header, DosTime);
    Put16(header, DosDate);
    Put32(header, entry.crc);
    // Tests the field and not each size, as Classic would: with a Zip64 field present, both
    // classic sizes must be placeholders for a reader to take both from it.
    Put32(header, extra.empty() ? static_cast<std::uint32_t>(compressedSize) : Placeholder);
    Put32(header, extra.empty() ? static_cast<std::uint32_t>(entry.size) : Placeholder);
    Put16(header, static_cast<std::uint16_t>(entry.name.size()));
    Put16(header, static_cast<std::uint16_t>(extra.size()));
    header += entry.name;
    header += extra;

    // Recorded before the writes, while m_offset is still where this local header begins.
    m_records.push_back(
        {entry.name, entry.method, entry.crc, compressedSize, entry.size, m_offset, entry.centralExtra});
    Write(header);
    Write(entry.data);
}

void ZipArchiveWriter::Finish(bool index)
{
    // The directory is made first: the index before it records its size and
    // where each header is in it.
    std::string directory;
    std::vector<LookupIndexEntry> indexed;
    for (const CentralRecord& record : m_records)
    {
        // The central Zip64 field holds only the values whose classic field is a placeholder.
        std::string zip64Values;
        // The order is fixed, uncompressed size, compressed size, header offset, because a reader
        // tells which values are present only from the placeholders. A 100-byte entry that starts
        // at 5 GiB has just the offset here.
        if (!Fits32(record.size))
            Put64(zip64Values, record.size);
        if (!Fits32(record.compressedSize))
            Put64(zip64Values, record.compressedSize);
        if (!Fits32(record.localHeader))
            Put64(zip64Values, record.localHeader);
        const std::string extra = Zip64Field(zip64Values) + record.centralExtra;
        // The same test as in Add, so both headers of an entry state the same version; a large
        // offset alone does not count.
        const bool zip64Local = !Fits32(record.size) || !Fits32(record.compressedSize);

        std::string header;
        Put32(header, CentralSignature);
        Put16(header, MadeBy);
        Put16(header, NeededFor(record.method, zip64Local));
        Put16(header, FlagsFor(record.name));
        Put16(header, record.method);
        Put16(header, DosTime);
        Put16(header, DosDate);
        Put32(header, record.crc);
        Put32(header, Classic(record.compressedSize));
        Put32(header, Classic(record.size));
        Put16(header, static_cast<std::uint16_t>(record.name.size()));
        Put16(header, static_cast<std::uint16_t>(extra.size()));
        Put16(header, 0); // comment length
        Put16(header, 0); // disk
        Put16(header, 0); // internal attributes
        Put32(header, UnixFileMode);
        Put32(header, Classic(record.localHeader));
        header += record.name;
        header += extra;
        // Must precede the append: directory.size() is then where this header starts within the
        // directory, 0 for the first, and indexed.size() is the entry's number, counted from 0.
        indexed.push_back({record.name, directory.size(), indexed.size()});
        directory += header;
    }
    const std::uint64_t directorySize = directory.size();
    const std::uint64_t count = m_records.size();
    // The index sits before the directory yet holds its offset, so its length is needed before it
    // is built. LookupIndexSize has to agree with the length of what LookupIndex returns, or the
    // offsets recorded below are wrong.
    const std::uint64_t directoryOffset = m_offset + (index ? LookupIndexSize(indexed) : 0);

    // 65534 entries still fit the classic record; 65535 is the placeholder itself and brings in
    // the Zip64 records.
    const bool zip64End = count >= CountPlaceholder || !Fits32(directorySize) || !Fits32(directoryOffset);
    constexpr std::uint64_t Zip64RecordsSize = 56 + 20, EndSize = 22;
    if (index)
        Write(LookupIndex(indexed, directoryOffset, directorySize, count,
                          directoryOffset + directorySize + (zip64End ? Zip64RecordsSize : 0) + EndSize));
    Write(directory);
    if (zip64End)
    {
        // Taken before the records are written, so it is the end of the directory, where the Zip64
        // end record starts.
        const std::uint64_t zip64EndOffset = m_offset;
        std::string records;
        Put32(records, Zip64EndSignature);
        // The record is 56 bytes; its signature (4) and this field (8) are not counted.
        Put64(records, 44); // the size of the rest of this record
        Put16(records, MadeBy);
        Put16(records, NeededZip64);
        Put32(records, 0); // this disk
        Put32(records, 0); // the directory's disk
        Put64(records, count);
        Put64(records, count);
        Put64(records, directorySize);
        Put64(records, directoryOffset);
        Put32(records, Zip64LocatorSignature);
        Put32(records, 0); // the Zip64 end record's disk
        Put64(records, zip64EndOffset);
        Put32(records, 1); // disks
        Write(records);
    }

    const std::uint16_t classicCount = count < CountPlaceholder ? static_cast<std::uint16_t>(count) : CountPlaceholder;
    std::string end;
    Put32(end, EndSignature);
    Put16(end, 0); // this disk
    Put16(end, 0); // the directory's disk
    Put16(end, classicCount);
    Put16(end, classicCount);
    Put32(end, Classic(directorySize));
    Put32(end, Classic(directoryOffset));
    Put16(end, 0); // comment length
    Write(end);
    // m_offset is kept, so BytesWritten still gives the archive's full size.
    m_records.clear();
}
