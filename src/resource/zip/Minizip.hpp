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
// AssetStream). The file must outlive the view.
//
// minizip 1.1 opens an archive by searching the last 64 KiB for a Zip64
// locator, then for the end record, in 1 KiB reads compared byte by byte:
// some 350,000 instructions when there is no locator, more than the rest of
// a lookup. The view takes those 64 KiB from the file's kept tail (or reads
// them in one call) and looks for the locator's signature itself; where none is there, it answers the search's
// first read with nothing, which minizip takes for "no Zip64 locator", as its
// search would have found, and goes on to the end record. Where a signature
// is there, minizip searches as always. Headers elsewhere are read a few
// bytes at a time, from a window refilled with one read.
class MinizipView
{
public:
    MinizipView(const RegularFile& file, std::uint64_t start, std::uint64_t end);

    MinizipView(const MinizipView&) = delete;
    MinizipView& operator=(const MinizipView&) = delete;

    // A minizip handle reading through this view, or null when minizip does
    // not take it for a ZIP archive (or the tail cannot be read). It must be
    // closed before the view is destroyed.
    UniqueZip Open();

private:
    static voidpf OpenHook(voidpf opaque, const void* stream, int mode);
    static uLong ReadHook(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong WriteHook(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T TellHook(voidpf opaque, voidpf stream);
    static long SeekHook(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int CloseHook(voidpf opaque, voidpf stream);
    static int ErrorHook(voidpf opaque, voidpf stream);

    bool ReadTail();
    std::size_t Read(void* buffer, std::size_t size);

    const RegularFile& m_file;
    std::uint64_t m_origin;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    // The bytes minizip's searches read, from m_tailStart to the view's end:
    // in the file's kept tail, or else read into m_ownTail.
    const unsigned char* m_tail = nullptr;
    std::unique_ptr<unsigned char[]> m_ownTail;
    std::uint64_t m_tailStart = 0;
    bool m_answerLocatorSearch = false; // until the first read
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
