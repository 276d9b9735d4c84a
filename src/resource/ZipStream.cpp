#include "ZipStream.hpp"

#include <algorithm>
#include <cstring>

namespace
{
// minizip searches the last 64 KiB for the end records in 1 KiB steps going
// backwards, then reads headers a few bytes at a time: a 16 KiB window serves
// the search in four refills and each header in one. Anything larger is read
// directly.

ZipStream& Self(voidpf stream)
{
    return *static_cast<ZipStream*>(stream);
}
} // namespace

ZipStream::ZipStream(const RegularFile& file, std::uint64_t start, std::uint64_t end)
    : m_file(file), m_origin(std::min(start, file.GetSize())),
      m_size(std::max(std::min(end, file.GetSize()), m_origin) - m_origin)
{
}

UniqueZip ZipStream::Open()
{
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

std::size_t ZipStream::Read(void* buffer, std::size_t size)
{
    if (m_position >= m_size)
        return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - m_position));
    if (size >= m_window.size())
    {
        const std::size_t got = m_file.ReadAt(m_origin + m_position, buffer, size);
        m_position += got;
        return got;
    }
    const bool inWindow = m_position >= m_windowStart && m_position + size <= m_windowStart + m_windowLength;
    if (!inWindow)
    {
        // Going backwards, the window ends where the read does.
        const bool backwards = m_windowLength > 0 && m_position < m_windowStart;
        const std::uint64_t end = m_position + size;
        m_windowStart = backwards && end > m_window.size() ? end - m_window.size() : backwards ? 0 : m_position;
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

voidpf ZipStream::OpenHook(voidpf, const void* stream, int)
{
    return const_cast<void*>(stream);
}

uLong ZipStream::ReadHook(voidpf, voidpf stream, void* buffer, uLong size)
{
    // Never more than `size`, so it fits in uLong (32 bits on Windows).
    return static_cast<uLong>(Self(stream).Read(buffer, size));
}

uLong ZipStream::WriteHook(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZipStream::TellHook(voidpf, voidpf stream)
{
    return Self(stream).m_position;
}

long ZipStream::SeekHook(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    ZipStream& self = Self(stream);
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

int ZipStream::CloseHook(voidpf, voidpf)
{
    return 0;
}

int ZipStream::ErrorHook(voidpf, voidpf)
{
    return 0;
}
