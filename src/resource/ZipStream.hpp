#pragma once

#include "RegularFile.hpp"

#include <minizip/unzip.h>

#include <array>
#include <memory>

struct ZipCloser
{
    void operator()(unzFile zip) const { unzClose(zip); }
};
using UniqueZip = std::unique_ptr<void, ZipCloser>;

// Serves the part of a RegularFile from `start` to `end` to minizip through
// its I/O hooks, as if it were the whole file. minizip reads headers a few
// bytes at a time; those reads come from a window refilled with one read, so
// opening an archive and an entry costs a handful of system calls.
// The file must outlive the stream.
class ZipStream
{
public:
    ZipStream(const RegularFile& file, std::uint64_t start, std::uint64_t end);

    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // A minizip handle reading through this stream, or null when minizip does
    // not take it for a ZIP archive. It must be closed before the stream is
    // destroyed.
    UniqueZip Open();

private:
    static voidpf OpenHook(voidpf opaque, const void* stream, int mode);
    static uLong ReadHook(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong WriteHook(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T TellHook(voidpf opaque, voidpf stream);
    static long SeekHook(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int CloseHook(voidpf opaque, voidpf stream);
    static int ErrorHook(voidpf opaque, voidpf stream);

    std::size_t Read(void* buffer, std::size_t size);

    const RegularFile& m_file;
    std::uint64_t m_origin;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    // Part of the object, so that a lookup allocates nothing for it.
    std::array<unsigned char, 16 * 1024> m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
};
