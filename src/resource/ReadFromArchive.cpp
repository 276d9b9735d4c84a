#include "CentralDirectory.hpp"
#include "LocalHeader.hpp"
#include "Routes.hpp"
#include "ZipFields.hpp"
#include "ZipStream.hpp"
#include "include/FileData.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;
// A claim above 64 MiB is inflated once in a small buffer, and must come true,
// before that much memory is asked for: until then the lookup holds only the
// compressed bytes, whatever the claim and the ratio.
constexpr std::uint64_t TrustedSize = 64 << 20;

// Whether the recorded sizes are possible for the method, judged before the
// entry's buffers are allocated: a hostile archive can claim any size, but a
// stored entry is as long as its data and a deflated one at most 1032 times.
// Only stored and deflated data without encryption is read.
bool IsReadable(const ArchiveEntry& entry)
{
    if (entry.flags & zip::EncryptedFlag)
        return false;
    if (entry.uncompressedSize >= SIZE_MAX || entry.compressedSize >= SIZE_MAX)
        return false;
    if (entry.method == Stored)
        return entry.uncompressedSize == entry.compressedSize;
    if (entry.method == Deflated)
        return entry.uncompressedSize / MaxDeflateRatio + (entry.uncompressedSize % MaxDeflateRatio != 0) <=
               entry.compressedSize;
    return false;
}

std::unique_ptr<char[]> AllocateEntry(std::size_t length)
{
    std::unique_ptr<char[]> data(new char[length + 1]);
    AdviseLargeBuffer(data.get(), length);
    return data;
}

struct InflateEnder
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Whether the stream inflates to exactly `length` bytes and ends exactly at
// the end of `in`, found out in a 32 KiB buffer: zlib's streaming inflate is
// the tool for a stream whose output is not to be kept.
bool InflatesTo(const unsigned char* in, std::size_t inSize, std::uint64_t length)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[32 * 1024]);
    stream.next_in = const_cast<unsigned char*>(in);
    std::size_t inLeft = inSize;
    std::uint64_t produced = 0;
    for (;;)
    {
        if (stream.avail_in == 0)
        {
            stream.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
            inLeft -= stream.avail_in;
        }
        stream.next_out = out.get();
        stream.avail_out = 32 * 1024;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += 32 * 1024 - stream.avail_out;
        if (produced > length)
            return false;
        if (result == Z_STREAM_END)
            return produced == length && stream.avail_in == 0 && inLeft == 0;
        if (result != Z_OK)
            return false;
    }
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// The whole stream at once, straight into `out`: the sizes are known before
// reading, which is what libdeflate's whole-buffer decompressor is made for.
// The stream must fill `out` and end exactly at the end of `in`.
bool Inflate(const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
{
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t used = 0, produced = 0;
    return libdeflate_deflate_decompress_ex(decompressor.get(), in, inSize, out, outSize, &used, &produced) ==
               LIBDEFLATE_SUCCESS &&
           used == inSize && produced == outSize;
}

// The entry's data, read whole with one read and inflated whole; null when it
// is short or broken. minizip does not do this: it feeds zlib in small pieces,
// cannot read an entry whose sizes are Zip64 placeholders (it sizes its reads
// from the placeholder), and reports a short read in ways that are easy to miss.
std::unique_ptr<char[]> ReadEntryData(const RegularFile& file, const ArchiveEntry& entry, std::uint64_t start)
{
    const auto length = static_cast<std::size_t>(entry.uncompressedSize);
    if (entry.method == Stored)
    {
        auto data = AllocateEntry(length);
        if (file.ReadAt(start, data.get(), length) != length)
            return nullptr;
        return data;
    }
    const auto compressedLength = static_cast<std::size_t>(entry.compressedSize);
    const std::unique_ptr<unsigned char[]> compressed(new unsigned char[compressedLength]);
    AdviseLargeBuffer(compressed.get(), compressedLength);
    if (file.ReadAt(start, compressed.get(), compressedLength) != compressedLength)
        return nullptr;
    if (length > TrustedSize && !InflatesTo(compressed.get(), compressedLength, length))
        return nullptr;
    auto data = AllocateEntry(length);
    if (!Inflate(compressed.get(), compressedLength, data.get(), length))
        return nullptr;
    return data;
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
    ZipStream stream(file, directory->viewStart, directory->viewEnd);
    const UniqueZip zip = stream.Open();
    if (!zip)
        return nullptr;
    const auto entry = LocateEntry(file, *directory, zip.get(), NormalizeArchivePath(name));
    if (!entry)
        return nullptr;
    const auto start = FindEntryData(file, *entry);
    if (!start || !IsReadable(*entry))
        return nullptr;

    // The CRC is checked once the whole entry has been read.
    auto data = ReadEntryData(file, *entry, *start);
    const auto length = static_cast<std::size_t>(entry->uncompressedSize);
    if (!data || libdeflate_crc32(0, data.get(), length) != entry->crc)
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
