// Compiles to nothing on Windows, so that building every .cpp of this folder
// works on any platform.
#ifndef _WIN32

// 64-bit file offsets where off_t would otherwise be 32 bits (32-bit Linux).
#define _FILE_OFFSET_BITS 64

#include "platform/RegularFile.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace assetloader::detail
{
RegularFile::RegularFile(const char* path)
{
    if (!path)
        return;
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it changes
    // nothing for regular files.
    Adopt(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

void RegularFile::Adopt(int fd)
{
    if (fd < 0)
    {
        m_status = errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable;
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0)
    {
        m_status = Status::Unreadable;
        ::close(fd);
        return;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0)
    {
        m_status = S_ISDIR(info.st_mode)                            ? Status::Directory
                   : S_ISFIFO(info.st_mode)                         ? Status::Fifo
                   : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? Status::Device
                                                                    : Status::OtherKind;
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_status = Status::Opened;
}

std::optional<RegularFile> RegularFile::OpenBeneath(const char* folder, const char* rest)
{
#ifdef SYS_openat2
    const int dir = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
    {
        RegularFile missing(nullptr);
        missing.m_status = errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable;
        return missing;
    }
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, rest, &how, sizeof how);
    const int error = errno;
    ::close(dir);
    // An older kernel, a sandbox that forbids the call, or a link it will not
    // follow (out of the folder, or absolute): the caller decides.
    if (fd < 0 && (error == ENOSYS || error == EPERM || error == EXDEV))
        return std::nullopt;
    RegularFile file(nullptr);
    errno = error;
    file.Adopt(static_cast<int>(fd));
    return file;
#else
    static_cast<void>(folder);
    static_cast<void>(rest);
    return std::nullopt;
#endif
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)),
      m_status(std::exchange(other.m_status, Status::NoPath)), m_kept(std::move(other.m_kept))
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, 0);
        m_status = std::exchange(other.m_status, Status::NoPath);
        m_kept = std::move(other.m_kept);
    }
    return *this;
}

bool RegularFile::IsOpen() const
{
    return m_fd >= 0;
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t RegularFile::ReadFromSystem(std::uint64_t offset, void* buffer, std::size_t size) const
{
    if (offset >= m_size)
        return 0;
    if (size > m_size - offset)
        size = static_cast<std::size_t>(m_size - offset);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t got = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool RegularFile::IsFileAt(const char* path) const
{
    struct stat opened, named;
    return m_fd >= 0 && ::fstat(m_fd, &opened) == 0 && ::stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

void ForEachName(const char* path, const std::function<bool(const char* name)>& visit)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path), &::closedir);
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder.get()))
    {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!visit(name))
            return;
    }
}

void AdviseLargeBuffer(void* buffer, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    // Only the huge pages that lie wholly inside the buffer.
    constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (start + size) & ~(HugePage - 1);
    if (size >= HugePage && end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    static_cast<void>(buffer);
    static_cast<void>(size);
#endif
}

} // namespace assetloader::detail

#endif
