#include "zip/Minizip.hpp"

#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace assetloader::detail
{

namespace
{
// How far back minizip 1.1 searches for the end records, and the size of its
// first read in each search: 1 KiB and the 4 bytes a signature may straddle.
constexpr std::uint64_t SearchBack = 0xffff;
constexpr std::uint64_t SearchStep = 1024 + 4;

MinizipView& Self(voidpf stream)
{
    return *static_cast<MinizipView*>(stream);
}

// Looks for the signature's last byte, which headers hold less often than
// its first ('P').
bool HoldsLocatorSignature(const unsigned char* bytes, std::size_t size)
{
    const auto last = static_cast<unsigned char>(zip::Zip64LocatorSignature >> 24);
    for (std::size_t at = 3; at < size; ++at)
    {
        const void* found = std::memchr(bytes + at, last, size - at);
        if (!found)
            return false;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        if (zip::U32(bytes + at - 3) == zip::Zip64LocatorSignature)
            return true;
    }
    return false;
}
} // namespace

MinizipView::MinizipView(const RegularFile& file, std::uint64_t start, std::uint64_t end)
    : m_file(file), m_origin(std::min(start, file.GetSize())),
      m_size(std::max(std::min(end, file.GetSize()), m_origin) - m_origin)
{
}

UniqueZip MinizipView::Open()
{
    if (!ReadTail())
        return nullptr;
    zlib_filefunc64_def hooks{};
    hooks.zopen64_file = OpenHook;
    hooks.zread_file = ReadHook;
    hooks.zwrite_file = WriteHook;
    hooks.ztell64_file = TellHook;
    hooks.zseek64_file = SeekHook;
    hooks.zclose_file = CloseHook;
    hooks.zerror_file = ErrorHook;
    // minizip hands its "path" to the open hook, which returns it as the stream.
    return UniqueZip(unzOpen2_64(this, &hooks));
}

bool MinizipView::ReadTail()
{
    const std::uint64_t back = std::min(SearchBack, m_size);
    m_tailStart = m_size - back;
    const auto size = static_cast<std::size_t>(back);
    const std::uint64_t at = m_origin + m_tailStart;
    // Usually the bytes the loader kept when it found the end record.
    if (const unsigned char* kept = m_file.KeptBytes(at, size))
        m_tail = kept;
    else
    {
        m_ownTail.reset(new unsigned char[size]); // not zeroed: every byte is read over
        if (m_file.ReadAt(at, m_ownTail.get(), size) != size)
            return false;
        m_tail = m_ownTail.get();
    }
    m_answerLocatorSearch = !HoldsLocatorSignature(m_tail, size);
    m_position = 0;
    return true;
}

std::size_t MinizipView::Read(void* buffer, std::size_t size)
{
    // The locator search's first read: the last SearchStep bytes.
    const std::uint64_t searchStart = m_size - std::min(SearchStep, m_size);
    if (std::exchange(m_answerLocatorSearch, false) && m_position == searchStart && size == m_size - searchStart)
        return 0;
    if (m_position >= m_size)
        return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - m_position));
    if (m_position >= m_tailStart)
    {
        std::memcpy(buffer, m_tail + (m_position - m_tailStart), size);
        m_position += size;
        return size;
    }
    if (size >= m_window.size())
    {
        const std::size_t got = m_file.ReadAt(m_origin + m_position, buffer, size);
        m_position += got;
        return got;
    }
    const bool inWindow = m_position >= m_windowStart && m_position + size <= m_windowStart + m_windowLength;
    if (!inWindow)
    {
        m_windowStart = m_position;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_window.size(), m_size - m_windowStart));
        m_windowLength = m_file.ReadAt(m_origin + m_windowStart, m_window.data(), wanted);
    }
    const std::uint64_t offset = m_position - m_windowStart;
    if (offset >= m_windowLength)
        return 0;
    const std::size_t got = std::min(size, static_cast<std::size_t>(m_windowLength - offset));
    std::memcpy(buffer, m_window.data() + offset, got);
    m_position += got;
    return got;
}

voidpf MinizipView::OpenHook(voidpf, const void* stream, int)
{
    return const_cast<void*>(stream);
}

uLong MinizipView::ReadHook(voidpf, voidpf stream, void* buffer, uLong size)
{
    // Never more than `size`, so it fits in uLong (32 bits on Windows).
    return static_cast<uLong>(Self(stream).Read(buffer, size));
}

uLong MinizipView::WriteHook(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T MinizipView::TellHook(voidpf, voidpf stream)
{
    return Self(stream).m_position;
}

long MinizipView::SeekHook(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    MinizipView& self = Self(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = self.m_position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = self.m_size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Positions past the end are allowed, as with fseek; reads there return 0.
    self.m_position = base + offset;
    return 0;
}

int MinizipView::CloseHook(voidpf, voidpf)
{
    return 0;
}

int MinizipView::ErrorHook(voidpf, voidpf)
{
    return 0;
}

Reason CheckDirectoryWithMinizip(unzFile minizip, const ArchiveDirectory& directory)
{
    unz_global_info64 global;
    unz64_file_pos first;
    if (unzGetGlobalInfo64(minizip, &global) != UNZ_OK || global.number_entry != directory.entries ||
        unzGetFilePos64(minizip, &first) != UNZ_OK || first.pos_in_zip_directory != directory.offset)
        return {Refusal::MinizipDirectoryDiffers, 0};
    return {};
}

Reason CheckEntryWithMinizip(unzFile minizip, const ArchiveDirectory& directory, EntryPlace place,
                             const ArchiveEntry& entry)
{
    const Reason disagrees{Refusal::MinizipDisagrees, 0};
    const unz64_file_pos target{directory.offset + place.position, place.index};
    if (unzGoToFilePos64(minizip, &target) != UNZ_OK)
        return disagrees;
    // Room for the whole stored name: check reads entries of any name length,
    // lookups only those under 256 bytes, which need no allocation.
    unz_file_info64 info;
    char shortName[zip::MaxEntryNameLength + 1];
    std::unique_ptr<char[]> longName;
    char* name = shortName;
    if (entry.name.size() > zip::MaxEntryNameLength)
        name = (longName = std::make_unique<char[]>(entry.name.size() + 1)).get();
    if (unzGetCurrentFileInfo64(minizip, &info, name, static_cast<uLong>(entry.name.size() + 1), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return disagrees;
    // Some builds of minizip 1.1 resolve Zip64 sizes themselves (zlib's own
    // copy; Debian's only where long is 32 bits): resolve what is still a
    // placeholder, then compare.
    std::uint64_t compressed = info.compressed_size, uncompressed = info.uncompressed_size;
    if (compressed == zip::Placeholder || uncompressed == zip::Placeholder)
    {
        std::vector<unsigned char> extra(info.size_file_extra);
        if (unzGetCurrentFileInfo64(minizip, nullptr, nullptr, 0, extra.data(), info.size_file_extra, nullptr, 0) !=
                UNZ_OK ||
            !zip::ResolveZip64(extra.data(), extra.size(), {&uncompressed, &compressed}))
            return disagrees;
    }
    const bool same = info.flag == entry.flags && info.compression_method == entry.method && info.crc == entry.crc &&
                      compressed == entry.compressedSize && uncompressed == entry.uncompressedSize &&
                      info.size_filename == entry.name.size() &&
                      std::memcmp(name, entry.name.data(), entry.name.size()) == 0;
    return same ? Reason{} : disagrees;
}
} // namespace assetloader::detail
