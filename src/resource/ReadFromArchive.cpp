#include "CentralDirectory.hpp"
#include "FileData.hpp"
#include "LocalHeader.hpp"
#include "Routes.hpp"
#include "ZipStream.hpp"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
constexpr std::uint16_t EncryptedFlag = 1;
constexpr std::uint64_t LocalHeaderSize = 30;
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;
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
    if (entry.uncompressedSize >= SIZE_MAX || entry.compressedSize >= SIZE_MAX)
        return false;
    if (entry.method == Stored)
        return entry.uncompressedSize == entry.compressedSize;
    if (entry.method == Deflated)
        return entry.uncompressedSize / MaxDeflateRatio + (entry.uncompressedSize % MaxDeflateRatio != 0) <=
               entry.compressedSize;
    return false;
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

// Reads the entry's data whole, with one read, and checks its CRC. minizip
// does not do this: it feeds zlib in small pieces, cannot read an entry whose
// sizes are Zip64 placeholders (it sizes its reads from the placeholder), and
// reports a short read or a bad CRC only in ways that are easy to miss.
bool ReadEntryData(const RegularFile& file, const ArchiveEntry& entry, std::uint64_t start, char* out)
{
    const auto length = static_cast<std::size_t>(entry.uncompressedSize);
    if (entry.method == Stored)
    {
        if (file.ReadAt(start, out, length) != length)
            return false;
    }
    else
    {
        const auto compressedLength = static_cast<std::size_t>(entry.compressedSize);
        const std::unique_ptr<unsigned char[]> compressed(new unsigned char[compressedLength]);
        AdviseLargeBuffer(compressed.get(), compressedLength);
        if (file.ReadAt(start, compressed.get(), compressedLength) != compressedLength ||
            !Inflate(compressed.get(), compressedLength, out, length))
            return false;
    }
    return libdeflate_crc32(0, out, length) == entry.crc;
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
    AdviseLargeBuffer(data.get(), length);
    if (!ReadEntryData(file, *entry, *start, data.get()))
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
