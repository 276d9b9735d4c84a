// Compiles to nothing on Windows, so that building every .cpp of this folder
// works on any platform.
#ifndef _WIN32

// 64-bit file offsets where off_t would otherwise be 32 bits (32-bit Linux).
#define _FILE_OFFSET_BITS 64

#include "platform/RegularFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace assetloader::detail
{
namespace
{
// Every open of a file to be read: O_NONBLOCK keeps it from waiting for a
// FIFO's writer and O_NOCTTY from making a terminal the process's own; neither
// changes anything for a regular file.
constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A directory held only to walk through: O_PATH needs no read permission and
// reads nothing, where the system has it.
#ifdef O_PATH
constexpr int WalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int WalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// fstatat's flags for a level of a walk: the level itself, never a link's
// target, and no automount set off by looking.
#ifdef AT_NO_AUTOMOUNT
constexpr int LevelFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
#else
constexpr int LevelFlags = AT_SYMLINK_NOFOLLOW;
#endif

// As the system's own bound on links in one path, so that a loop ends.
constexpr int MostLinks = 40;

// What a failed open() or stat() with `error` means.
RegularFile::Status StatusOfError(int error)
{
    return error == ENOENT || error == ENOTDIR ? RegularFile::Status::Missing : RegularFile::Status::Unreadable;
}

// What a file of `mode` is, when it is not a regular file.
RegularFile::Status StatusOfKind(mode_t mode)
{
    return S_ISDIR(mode)                    ? RegularFile::Status::Directory
           : S_ISFIFO(mode)                 ? RegularFile::Status::Fifo
           : S_ISCHR(mode) || S_ISBLK(mode) ? RegularFile::Status::Device
                                            : RegularFile::Status::OtherKind;
}

// A descriptor and its one owner.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The segments of `path`, empty ones and "." left out.
std::vector<std::string> SegmentsOf(const std::string& path)
{
    std::vector<std::string> segments;
    for (std::size_t start = 0; start <= path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start && path.compare(start, end - start, ".") != 0)
            segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// The segments a walk takes for `path`: a trailing slash or "/." kept as a
// last "." so that what comes before it must be a directory, as for the system.
std::vector<std::string> StepsOf(const std::string& path)
{
    std::vector<std::string> steps = SegmentsOf(path);
    const bool dotLast = path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0;
    if (!path.empty() && (path.back() == '/' || dotLast))
        steps.emplace_back(".");
    return steps;
}

// The absolute paths that name `folder`: its canonical path and, unless it
// holds a "..", its own spelling made absolute. An absolute link stays inside
// only when its target begins with one of them.
std::vector<std::vector<std::string>> FolderSpellings(const char* folder)
{
    std::vector<std::vector<std::string>> spellings;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder, nullptr), &std::free);
    if (real)
        spellings.push_back(SegmentsOf(real.get()));
    std::string spelled = folder;
    if (spelled.empty() || spelled[0] != '/')
    {
        const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
        if (!here)
            return spellings;
        spelled = std::string(here.get()) + "/" + spelled;
    }
    std::vector<std::string> segments = SegmentsOf(spelled);
    for (const std::string& segment : segments)
        if (segment == "..")
            return spellings;
    spellings.push_back(std::move(segments));
    return spellings;
}

// How many of `target`'s segments spell the folder, or -1 when it does not
// begin with any of its spellings.
long FolderSegmentsIn(const std::vector<std::string>& target, const std::vector<std::vector<std::string>>& spellings)
{
    for (const std::vector<std::string>& spelling : spellings)
        if (spelling.size() <= target.size() && std::equal(spelling.begin(), spelling.end(), target.begin()))
            return static_cast<long>(spelling.size());
    return -1;
}

// The text of the link `name` in the directory `dir`, or null.
std::optional<std::string> LinkTarget(int dir, const char* name)
{
    std::string target(256, '\0');
    for (;;)
    {
        const ssize_t got = ::readlinkat(dir, name, &target[0], target.size());
        if (got < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(got) < target.size())
        {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        if (target.size() >= 65536)
            return std::nullopt;
        target.resize(target.size() * 2);
    }
}
} // namespace

RegularFile::RegularFile(const char* path)
{
    if (!path)
        return;
    Adopt(::open(path, ReadFlags));
}

void RegularFile::Adopt(int fd)
{
    if (fd < 0)
    {
        m_status = StatusOfError(errno);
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
        m_status = S_ISREG(info.st_mode) ? Status::Unreadable : StatusOfKind(info.st_mode);
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
#ifdef __APPLE__
    const struct timespec& modified = info.st_mtimespec;
#else
    const struct timespec& modified = info.st_mtim;
#endif
    m_identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                  static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
    m_status = Status::Opened;
}

RegularFile RegularFile::OpenBeneath(const char* folder, const char* rest)
{
#ifdef SYS_openat2
    const int dir = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
    {
        RegularFile missing(nullptr);
        missing.m_status = StatusOfError(errno);
        return missing;
    }
    open_how how{};
    how.flags = ReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, rest, &how, sizeof how);
    const int error = errno;
    ::close(dir);
    // An older kernel, a sandbox that forbids the call, or a link it will not
    // follow (out of the folder, or absolute): the walk decides.
    if (fd < 0 && (error == ENOSYS || error == EPERM || error == EXDEV))
        return WalkBeneath(folder, rest);
    RegularFile file(nullptr);
    errno = error;
    file.Adopt(static_cast<int>(fd));
    return file;
#else
    return WalkBeneath(folder, rest);
#endif
}

namespace
{
// Where a walk below a folder ended: Opened for a regular file, named `last`
// in the directory levels.back() and looked at as `info`; Directory for a
// directory, levels.back() itself; else why it ended.
struct Walked
{
    RegularFile::Status status = RegularFile::Status::Unreadable;
    std::vector<Descriptor> levels; // the folder, then each directory below it walked into
    std::string last;
    struct stat info = {};
};

// Each level is looked at with fstatat on the directory above it, held open,
// and never followed: a link's text is read and walked in its place, a
// relative one from where it lies, an absolute one from the folder once its
// text has spelled the folder. A ".." above the folder, or an absolute link
// that does not begin with the folder's path, leads out, and nothing it names
// is looked at. Only directories are opened, to walk through.
Walked WalkLevels(const char* folder, const char* rest)
{
    Walked walked;
    std::vector<Descriptor>& levels = walked.levels;
    levels.emplace_back(::open(folder, WalkFlags & ~O_NOFOLLOW));
    if (levels.back().Get() < 0)
    {
        walked.status = StatusOfError(errno);
        return walked;
    }
    std::vector<std::vector<std::string>> spellings; // the folder's, read at the first absolute link
    const std::vector<std::string> named = StepsOf(rest);
    std::deque<std::string> pending(named.begin(), named.end());
    int links = 0;
    while (!pending.empty())
    {
        std::string segment = std::move(pending.front());
        pending.pop_front();
        if (segment == ".")
            continue; // what came before it was walked into: a directory
        if (segment == "..")
        {
            if (levels.size() == 1)
            {
                walked.status = RegularFile::Status::LeadsOut;
                return walked;
            }
            levels.pop_back();
            continue;
        }
        struct stat& info = walked.info;
        if (::fstatat(levels.back().Get(), segment.c_str(), &info, LevelFlags) != 0)
        {
            walked.status = StatusOfError(errno);
            return walked;
        }
        if (S_ISLNK(info.st_mode))
        {
            const std::optional<std::string> target = LinkTarget(levels.back().Get(), segment.c_str());
            if (++links > MostLinks || !target || target->empty())
            {
                walked.status =
                    target && target->empty() ? RegularFile::Status::Missing : RegularFile::Status::Unreadable;
                return walked;
            }
            std::vector<std::string> segments = StepsOf(*target);
            if ((*target)[0] == '/')
            {
                if (spellings.empty())
                    spellings = FolderSpellings(folder);
                const long inside = FolderSegmentsIn(segments, spellings);
                if (inside < 0)
                {
                    walked.status = RegularFile::Status::LeadsOut;
                    return walked;
                }
                segments.erase(segments.begin(), segments.begin() + inside);
                while (levels.size() > 1)
                    levels.pop_back();
            }
            pending.insert(pending.begin(), segments.begin(), segments.end());
            continue;
        }
        if (S_ISDIR(info.st_mode))
        {
            levels.emplace_back(::openat(levels.back().Get(), segment.c_str(), WalkFlags));
            if (levels.back().Get() < 0)
            {
                walked.status = StatusOfError(errno);
                return walked;
            }
            continue;
        }
        // Not walked into: a FIFO is not opened even as a directory.
        walked.status = !pending.empty()        ? RegularFile::Status::Missing
                        : S_ISREG(info.st_mode) ? RegularFile::Status::Opened
                                                : StatusOfKind(info.st_mode);
        walked.last = std::move(segment);
        return walked;
    }
    walked.status = RegularFile::Status::Directory; // the folder itself, or a directory below it
    return walked;
}
} // namespace

// The walk, and only a regular file at its end opened, from the directory
// proven, without following a link, and kept only while it is the file
// looked at.
RegularFile RegularFile::WalkBeneath(const char* folder, const char* rest)
{
    RegularFile file(nullptr);
    const Walked walked = WalkLevels(folder, rest);
    if (walked.status != Status::Opened)
    {
        file.m_status = walked.status;
        return file;
    }
    file.Adopt(::openat(walked.levels.back().Get(), walked.last.c_str(), ReadFlags | O_NOFOLLOW));
    struct stat opened;
    if (file.IsOpen() && (::fstat(file.m_fd, &opened) != 0 || opened.st_dev != walked.info.st_dev ||
                          opened.st_ino != walked.info.st_ino))
    {
        file = RegularFile(nullptr);
        file.m_status = Status::Unreadable; // replaced while looked at
    }
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)),
      m_identity(std::exchange(other.m_identity, {})), m_status(std::exchange(other.m_status, Status::NoPath)),
      m_kept(std::move(other.m_kept))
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
        m_identity = std::exchange(other.m_identity, {});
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

namespace
{
// Calls `visit` with each name the listing holds but "." and "..", until it
// returns false; owns the listing, which may be null.
void VisitNames(DIR* listing, const std::function<bool(const char* name)>& visit)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(listing, &::closedir);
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
} // namespace

void ForEachName(const char* path, const std::function<bool(const char* name)>& visit)
{
    VisitNames(::opendir(path), visit);
}

RegularFile::Status ForEachNameBeneath(const char* folder, const char* rest,
                                       const std::function<bool(const char* name)>& visit)
{
    const Walked walked = WalkLevels(folder, rest);
    if (walked.status != RegularFile::Status::Directory)
        return walked.status;
    const int listed = ::openat(walked.levels.back().Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return RegularFile::Status::Unreadable;
    DIR* listing = ::fdopendir(listed);
    if (!listing)
    {
        ::close(listed);
        return RegularFile::Status::Unreadable;
    }
    VisitNames(listing, visit);
    return RegularFile::Status::Directory;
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

// glibc hands the top of a heap back to the system once 128 KiB of it is
// free, and serves every block from 128 KiB up with a mapping of its own,
// unmapped when freed. It raises both thresholds as it sees large blocks
// freed, up to 32 MiB and 64 MiB, but only by chance before a level is
// loaded; a level's assets are freed together when it ends, so every load
// of it faulted its memory in again (400 assets of 100 KB: some 20 faults an
// asset). They are set once to where glibc's own rule ends, so any process
// keeps memory as one that has freed a 32 MiB block would; a game that sets
// them itself (GLIBC_TUNABLES, or mallopt after its first load) keeps its own.
void KeepFreedMemory()
{
#ifdef __GLIBC__
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc."))
        return;
    constexpr int Mapped = 32 * 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, Mapped);
    ::mallopt(M_TRIM_THRESHOLD, 2 * Mapped);
#endif
}

} // namespace assetloader::detail

#endif
