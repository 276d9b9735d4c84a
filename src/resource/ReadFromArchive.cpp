#include "CentralDirectory.hpp"
#include "FileData.hpp"
#include "Routes.hpp"
#include "ZipStream.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
constexpr std::uint16_t EncryptedFlag = 1;
constexpr std::uint64_t LocalHeaderSize = 30;
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;
// unzReadCurrentFile takes an unsigned and returns an int.
constexpr std::uint64_t ReadChunk = 1u << 30;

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

// minizip 1.1 cannot read an entry whose recorded sizes are Zip64
// placeholders: it sizes its reads from the placeholder and fails at the end
// of the file, and it could not check the CRC. Such an entry is read here,
// from the sizes in its Zip64 field, after minizip has checked its local header.
bool ReadZip64Entry(const RegularFile& file, const ArchiveEntry& entry, char* out)
{
    unsigned char local[LocalHeaderSize];
    if (file.ReadAt(entry.localHeader, local, sizeof local) != sizeof local)
        return false;
    const auto nameLength = static_cast<std::uint64_t>(local[26] | local[27] << 8);
    const auto extraLength = static_cast<std::uint64_t>(local[28] | local[29] << 8);
    const std::uint64_t start = entry.localHeader + LocalHeaderSize + nameLength + extraLength;
    const auto length = static_cast<std::size_t>(entry.uncompressedSize);
    if (start > file.GetSize() || entry.compressedSize > file.GetSize() - start)
        return false;
    if (entry.method == Stored)
        return file.ReadAt(start, out, length) == length &&
               crc32_z(0, reinterpret_cast<const Bytef*>(out), length) == entry.crc;

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    std::vector<unsigned char> input(64 * 1024);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    std::uint64_t consumed = 0;
    int result = Z_OK;
    while (result == Z_OK)
    {
        if (stream.avail_in == 0 && consumed < entry.compressedSize)
        {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), entry.compressedSize - consumed));
            if (file.ReadAt(start + consumed, input.data(), want) != want)
                return false;
            consumed += want;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(want);
        }
        const std::size_t left = length - static_cast<std::size_t>(stream.total_out);
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(left, ReadChunk));
        result = inflate(&stream, Z_NO_FLUSH);
    }
    return result == Z_STREAM_END && stream.total_out == length &&
           crc32_z(0, reinterpret_cast<const Bytef*>(out), length) == entry.crc;
}

// Reads minizip's current entry whole. A CRC mismatch is only reported once
// every byte the directory records has been read, and only by the close.
bool ReadCurrentEntry(unzFile zip, char* out, std::size_t length)
{
    for (std::size_t done = 0; done < length;)
    {
        const auto chunk = static_cast<unsigned>(std::min<std::uint64_t>(length - done, ReadChunk));
        const int got = unzReadCurrentFile(zip, out + done, chunk);
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return unzCloseCurrentFile(zip) == UNZ_OK;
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
    // From here on an early return leaves the entry open; unzClose closes it.
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return nullptr;

    const auto length = static_cast<std::size_t>(entry->uncompressedSize);
    std::unique_ptr<char[]> data(new char[length + 1]);
    const bool read = entry->zip64Sizes ? ReadZip64Entry(stream.GetFile(), *entry, data.get())
                                        : ReadCurrentEntry(zip.get(), data.get(), length);
    if (!read)
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
