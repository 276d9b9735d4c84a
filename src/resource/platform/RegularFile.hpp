#pragma once

// platform/: the loader's access to files, its only platform-specific code.
// One unit a platform, chosen by the build: RegularFilePosix.cpp (open, fstat,
// pread, the walk with fstatat and readlinkat) or RegularFileWindows.cpp
// (CreateFileA, ReadFile at an offset, the walk with GetFileAttributesA); each
// compiles to nothing on the other. FileRefusal.cpp says what a file that did
// not open means to a lookup; RegularFile.cpp what the platforms share.
// FolderEvents.hpp: the folder changes the system tells of, one unit a
// platform too (inotify, ReadDirectoryChangesW, or none).

#include "Refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace assetloader::detail
{
// A regular file opened for reading. Anything else (a directory, a FIFO, a
// device such as NUL or CON) is refused before any read, without blocking and
// without becoming the process's terminal, and the size is the
// one the opened file reports, so a file swapped by rename is read whole, old
// or new. The path is handed to the system as it is, bytes unchanged.
class RegularFile
{
public:
    // What opening found; Opened for a regular file only.
    enum class Status
    {
        Opened,
        NoPath,
        Missing,
        Directory,
        Fifo,
        Device,
        OtherKind,  // a socket, or anything else that is not a file
        Unreadable, // no permission, held by someone else, or another error
        LeadsOut,   // OpenBeneath only: a link leads out of the folder
    };

    explicit RegularFile(const char* path);
    ~RegularFile();

    // `rest` below `folder`, opened only where it lies below it with every
    // link resolved, and refused as LeadsOut where a link leads out, whether
    // or not its target exists. In one call where the system offers one
    // (Linux: openat2 with RESOLVE_BENEATH); where it offers none or will not
    // follow a link (an absolute one, or one out), by WalkBeneath.
    static RegularFile OpenBeneath(const char* folder, const char* rest);

    // OpenBeneath proven level by level, without opening anything a level
    // names before it is proven inside: a link's text is resolved against
    // the folder (relative links from where they lie, absolute ones only
    // when they begin with the folder's path, canonical or as given), at most
    // 40 links a lookup, so that a loop ends as Unreadable. Only a regular
    // file is opened, and only when it is still the file proven. On Windows,
    // whose links and junctions it does not read, every one of them below
    // the folder counts as leading out.
    static RegularFile WalkBeneath(const char* folder, const char* rest);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool IsOpen() const;
    Status GetStatus() const { return m_status; }
    std::uint64_t GetSize() const { return m_size; }

    // Which file is open and when it was last written, as the system said
    // when it was opened (with the size): what tells a file rewritten or
    // replaced from the one seen before.
    struct Identity
    {
        std::uint64_t device = 0;  // the volume
        std::uint64_t file = 0;    // the file on it (inode, or Windows' file index)
        std::int64_t modified = 0; // the last write, in the system's own units
        bool operator==(const Identity& other) const
        {
            return device == other.device && file == other.file && modified == other.modified;
        }
    };
    // All zero when the file is not open.
    Identity GetIdentity() const { return m_identity; }

    // Reads up to `size` bytes at `offset`; returns how many were read, fewer
    // only at the end of the file or on an error. Interrupted and short reads
    // are continued. Bytes wholly within the kept ones come from them.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

    // Reads the file's last `size` bytes (all of it, if it is shorter) in one
    // call and keeps them, so that the many small reads of an archive's end
    // records, index and directory cost no system call. False when they could
    // not be read. They are the bytes as they were then, as every read of an
    // opened file is of what it was when opened, short of writes in place.
    bool KeepTail(std::size_t size);
    // Keeps `size` bytes read at `start` in place of those kept so far: an
    // entry's local header and data, read in one call for the read after.
    void Keep(std::uint64_t start, std::unique_ptr<unsigned char[]> bytes, std::size_t size);
    // Lets the kept bytes go, for a file kept open after its lookup.
    void DropKept() { m_kept = KeptRange{}; }
    // The kept bytes at [offset, offset + size), or null where they do not
    // hold them all.
    const unsigned char* KeptBytes(std::uint64_t offset, std::size_t size) const;
    // The kept bytes and where in the file they start; empty when none are.
    const unsigned char* Kept() const { return m_kept.bytes.get(); }
    std::size_t KeptSize() const { return m_kept.size; }
    std::uint64_t KeptStart() const { return m_kept.start; }

private:
#ifndef _WIN32
    // Takes an open()'s result: keeps it when it is a regular file.
    void Adopt(int fd);
#endif
    // One per platform: ReadAt without the kept bytes.
    std::size_t ReadFromSystem(std::uint64_t offset, void* buffer, std::size_t size) const;

    struct KeptRange
    {
        std::unique_ptr<unsigned char[]> bytes;
        std::uint64_t start = 0;
        std::size_t size = 0;
    };

#ifdef _WIN32
    void* m_handle = nullptr; // a HANDLE; null when not open
#else
    int m_fd = -1;
#endif
    std::uint64_t m_size = 0;
    Identity m_identity;
    Status m_status = Status::NoPath;
    KeptRange m_kept;
};

// What it means to a lookup that a file did not open: no such file, not a
// regular file (a directory, a FIFO, a device), or unreadable.
Refusal FileRefusal(RegularFile::Status status);

// Calls `visit` with the name of each entry of the folder at `path` ("." and
// ".." left out), until it returns false; nothing when the folder cannot be
// read. The system's own listing, without std::filesystem's paths: a lookup
// that folds case reads a level with it.
void ForEachName(const char* path, const std::function<bool(const char* name)>& visit);

// ForEachName for the folder `rest` names below `folder`, found as
// WalkBeneath finds a file, so that nothing outside `folder` is opened or
// read: what the walk found, Directory when it was listed (LeadsOut when a
// link leads out, whether or not its target exists).
RegularFile::Status ForEachNameBeneath(const char* folder, const char* rest,
                                       const std::function<bool(const char* name)>& visit);

// Asks the system to back a large buffer that a file is about to be read into
// with huge pages where it offers them (Linux: transparent huge pages), so that
// filling it costs a few page faults rather than one per 4 KiB. Only a hint:
// where it is refused, or the buffer is small, nothing changes.
void AdviseLargeBuffer(void* buffer, std::size_t size);

// Keeps memory the process frees for it to use again, rather than handing it
// back to the system to be faulted in again, page by page, when the next
// level's assets are read into it. Called before the first asset's buffer is
// allocated; does nothing where the allocator keeps freed memory already, or
// where the game has said how its allocator should (GLIBC_TUNABLES).
void KeepFreedMemory();
} // namespace assetloader::detail
