#include "CentralDirectory.hpp"
#include "FileData.hpp"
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
    return result == Z_STREAM_END && stream.total_out == length;
}

// Reads the entry's data whole and checks its CRC. minizip does not do this:
// it feeds inflate in small pieces, cannot read an entry whose sizes are Zip64
// placeholders (it sizes its reads from the placeholder), and reports a short
// read or a bad CRC only in ways that are easy to miss.
bool ReadEntryData(const RegularFile& file, const ArchiveEntry& entry, char* out)
{
    unsigned char local[LocalHeaderSize];
    if (file.ReadAt(entry.localHeader, local, sizeof local) != sizeof local)
        return false;
    const auto nameLength = static_cast<std::uint64_t>(local[26] | local[27] << 8);
    const auto extraLength = static_cast<std::uint64_t>(local[28] | local[29] << 8);
    const std::uint64_t start = entry.localHeader + LocalHeaderSize + nameLength + extraLength;
    if (start > file.GetSize() || entry.compressedSize > file.GetSize() - start)
        return false;
    const auto length = static_cast<std::size_t>(entry.uncompressedSize);
    const bool read = entry.method == Stored ? file.ReadAt(start, out, length) == length
                                             : Inflate(file, start, entry.compressedSize, out, length);
    return read && crc32_z(0, reinterpret_cast<const Bytef*>(out), length) == entry.crc;
}
} // namespace

char* ReadFromArchive(const std::string& name, std::size_t& size)
{
    ZipStream stream(ArchivePath);
    const UniqueZip zip = stream.Open();
    if (!zip)
        return nullptr;
    const auto entry = LocateEntry(stream.GetFile(), zip.get(), NormalizeArchivePath(name));
    if (!entry || !IsReadable(*entry, stream.GetFile().GetSize()))
        return nullptr;
    // minizip checks the local header against the directory; unzClose closes
    // the entry again.
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return nullptr;

    const auto length = static_cast<std::size_t>(entry->uncompressedSize);
    std::unique_ptr<char[]> data(new char[length + 1]);
    if (!ReadEntryData(stream.GetFile(), *entry, data.get()))
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
