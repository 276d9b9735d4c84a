#pragma once

#include "platform/RegularFile.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/Checked.hpp"
#include "zip/EndRecords.hpp"

#include <minizip/unzip.h>

#include <array>
#include <cstdint>
#include <memory>

// minizip opens every archive and must read it as the loader does: it is shown
// the file through its I/O hooks, and its view of the directory and of each
// entry found is compared with the loader's own reading.

namespace assetloader::detail
{

struct ZipCloser
{
    void operator()(unzFile handle) const { unzClose(handle); }
};
using UniqueZip = std::unique_ptr<void, ZipCloser>;

// Serves the part of a RegularFile from `start` to `end` to minizip through
// its I/O hooks, as if it were the whole file (minizip's file, not the game's
// AssetStream). minizip reads headers a few
// bytes at a time; those reads come from a window refilled with one read, so
// opening an archive and an entry costs a handful of system calls.
// The file must outlive the stream.
class MinizipView
{
public:
    MinizipView(const RegularFile& file, std::uint64_t start, std::uint64_t end);

    MinizipView(const MinizipView&) = delete;
    MinizipView& operator=(const MinizipView&) = delete;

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

// Whether minizip, just opened, counts the same entries and starts the
// directory at the same place as the loader's own reading of the end records.
Reason CheckDirectoryWithMinizip(unzFile minizip, const ArchiveDirectory& directory);

// Makes the entry at `place` minizip's current file (`minizip` is minizip's handle
// on the same archive, without its hidden prefix), and checks that minizip
// reads the same central header: sizes compared once resolved, whether or not
// this platform's minizip resolves Zip64 fields itself. Where the entry's data
// is, is for the caller to find from its local header: minizip is never asked.
Reason CheckEntryWithMinizip(unzFile minizip, const ArchiveDirectory& directory, EntryPlace place,
                             const ArchiveEntry& entry);
} // namespace assetloader::detail
