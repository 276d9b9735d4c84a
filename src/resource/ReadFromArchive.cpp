#include "CentralDirectory.hpp"
#include "FileData.hpp"
#include "LocalHeader.hpp"
#include "Routes.hpp"
#include "ZipStream.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
constexpr std::uint16_t EncryptedFlag = 1;
constexpr std::uint64_t LocalHeaderSize = 30;
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;
// Compressed data is read 256 KiB at a time, whatever the entry's size.
// inflate fed in 16 KiB pieces, as minizip feeds it, runs about 10% slower; and
// a buffer this large lets glibc's malloc keep its heap between calls rather
// than trim and regrow it, which cost about 100 us a call for a 100 KB entry.
constexpr std::size_t InputChunk = 256 * 1024;
// z_stream counts in unsigned ints.
constexpr std::size_t OutputChunk = std::size_t{1} << 30;

// Whether the entry can hold what the directory records, judged before anything
// is allocated: a hostile archive can claim any size, but its data has to fit
// in the file, and only stored and deflated data without encryption is read.
bool IsReadable(const ArchiveEntry& entry, std::uint64_t fileSize)
{
    if (entry.flags & EncryptedFlag)
        return false;
    if (entry.localHeader > fileSize || fileSize - entry.localHeader < LocalHeaderSize ||
        entry.compressedSize > fileSize - entry.localHeader - LocalHeaderSize)
        return false;
    if (entry.uncompressedSize >= SIZE_MAX)
        return false;
    if (entry.method == Stored)
        return entry.uncompressedSize == entry.compressedSize;
    if (entry.method == Deflated)
        return entry.uncompressedSize / MaxDeflateRatio + (entry.uncompressedSize % MaxDeflateRatio != 0) <=
               entry.compressedSize;
    return false;
}

struct InflateEnder
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

bool Inflate(const RegularFile& file, std::uint64_t start, std::uint64_t compressedSize, char* out, std::size_t length)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    const std::unique_ptr<unsigned char[]> input(new unsigned char[InputChunk]);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    std::uint64_t consumed = 0;
    int result = Z_OK;
    while (result == Z_OK)
    {
        if (stream.avail_in == 0 && consumed < compressedSize)
        {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(InputChunk, compressedSize - consumed));
            if (file.ReadAt(start + consumed, input.get(), want) != want)
                return false;
            consumed += want;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(want);
        }
        stream.avail_out =
            static_cast<uInt>(std::min(length - static_cast<std::size_t>(stream.total_out), OutputChunk));
        result = inflate(&stream, Z_NO_FLUSH);
    }
    // The stream must end exactly where the recorded compressed size does.
    return result == Z_STREAM_END && stream.total_out == length && stream.avail_in == 0 && consumed == compressedSize;
}

// Reads the entry's data whole and checks its CRC. minizip does not do this:
// it feeds inflate in small pieces, cannot read an entry whose sizes are Zip64
// placeholders (it sizes its reads from the placeholder), and reports a short
// read or a bad CRC only in ways that are easy to miss.
bool ReadEntryData(const RegularFile& file, const ArchiveEntry& entry, std::uint64_t start, char* out)
{
    const auto length = static_cast<std::size_t>(entry.uncompressedSize);
    const bool read = entry.method == Stored ? file.ReadAt(start, out, length) == length
                                             : Inflate(file, start, entry.compressedSize, out, length);
    return read && crc32_z(0, reinterpret_cast<const Bytef*>(out), length) == entry.crc;
}
} // namespace

// minizip opens the archive and reads the entry's central header, which must
// agree with the loader's own scan; where the data is and what it holds, the
// loader reads and checks itself.
char* ReadFromArchive(const std::string& name, std::size_t& size)
{
    const RegularFile file(ArchivePath);
    if (!file.IsOpen())
        return nullptr;
    const auto directory = FindDirectory(file);
    if (!directory)
        return nullptr;
    ZipStream stream(file, directory->hiddenPrefix);
    const UniqueZip zip = stream.Open();
    if (!zip)
        return nullptr;
    const auto entry = LocateEntry(file, *directory, zip.get(), NormalizeArchivePath(name));
    if (!entry || !IsReadable(*entry, file.GetSize()))
        return nullptr;
    const auto start = FindEntryData(file, *entry);
    if (!start)
        return nullptr;

    const auto length = static_cast<std::size_t>(entry->uncompressedSize);
    std::unique_ptr<char[]> data(new char[length + 1]);
    if (!ReadEntryData(file, *entry, *start, data.get()))
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
