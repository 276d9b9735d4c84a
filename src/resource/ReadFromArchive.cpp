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
} // namespace

// A CRC mismatch is only reported by minizip once the whole entry has been
// read, so every byte the directory records is read before the entry counts.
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
    for (std::size_t done = 0; done < length;)
    {
        const auto chunk = static_cast<unsigned>(std::min<std::uint64_t>(length - done, ReadChunk));
        const int got = unzReadCurrentFile(zip.get(), data.get() + done, chunk);
        if (got <= 0)
            return nullptr;
        done += static_cast<std::size_t>(got);
    }
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK)
        return nullptr;
    // minizip checks the CRC only against sizes it knows itself.
    if (entry->zip64Sizes &&
        crc32_z(0, reinterpret_cast<const Bytef*>(data.get()), length) != entry->crc)
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
