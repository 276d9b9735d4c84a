// Compiles to nothing elsewhere, so that building every .cpp of this folder
// works on any platform.
#ifdef _WIN32

#include "platform/RegularFile.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace assetloader::detail
{
// The path goes to the narrow API unchanged, so its bytes are read in the
// process's ANSI code page (UTF-8 only when the application's manifest makes
// that the active code page).
RegularFile::RegularFile(const char* path)
{
    if (!path)
        return;
    // Sharing everything lets the file be rewritten, renamed over or deleted
    // while it is open; this handle keeps reading the file it opened. A
    // directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        // The usual miss answers at once; a directory opens as access denied.
        const DWORD error = ::GetLastError();
        const DWORD attributes = error == ERROR_ACCESS_DENIED ? ::GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
        m_status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::Missing
                   : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                       ? Status::Directory
                       : Status::Unreadable;
        return;
    }
    // Device names (NUL, CON, COM1, also as "Data/NUL.txt") open devices, and
    // reading CON would wait for the keyboard: only a file on disk counts.
    const DWORD type = ::GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0)
    {
        m_status = type == FILE_TYPE_CHAR   ? Status::Device
                   : type == FILE_TYPE_PIPE ? Status::Fifo
                   : type != FILE_TYPE_DISK ? Status::OtherKind
                                            : Status::Unreadable;
        ::CloseHandle(handle);
        return;
    }
    m_handle = handle;
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    const auto wide = [](DWORD high, DWORD low) { return std::uint64_t(high) << 32 | low; };
    m_identity = {
        info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow),
        static_cast<std::int64_t>(wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))};
    m_status = Status::Opened;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_identity(std::exchange(other.m_identity, {})), m_status(std::exchange(other.m_status, Status::NoPath)),
      m_kept(std::move(other.m_kept))
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other)
    {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_identity = std::exchange(other.m_identity, {});
        m_status = std::exchange(other.m_status, Status::NoPath);
        m_kept = std::move(other.m_kept);
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_handle)
        ::CloseHandle(m_handle);
}

bool RegularFile::IsOpen() const
{
    return m_handle != nullptr;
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
        // The offset travels with each call, as with pread; ReadFile takes at
        // most a DWORD of bytes at a time.
        const std::uint64_t position = offset + done;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(m_handle, out + done, chunk, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

RegularFile RegularFile::OpenBeneath(const char* folder, const char* rest)
{
    return WalkBeneath(folder, rest); // no call resolves a path beneath a folder here
}

namespace
{
// The path the system has for an open handle, normalised; empty when it
// cannot tell.
std::string FinalPath(HANDLE handle)
{
    std::string path(MAX_PATH, '\0');
    DWORD got = ::GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got >= path.size()) // too small: `got` is the size needed
    {
        path.resize(got);
        got = ::GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (got == 0 || got >= path.size())
        return {};
    path.resize(got);
    return path;
}

// Whether the file open as `handle` lies below `folder`, by the paths the
// system has for both.
bool LiesBelow(HANDLE handle, const char* folder)
{
    HANDLE opened = ::CreateFileA(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    const std::unique_ptr<void, decltype(&::CloseHandle)> owner(opened, &::CloseHandle);
    std::string real = FinalPath(opened);
    const std::string file = FinalPath(handle);
    if (real.empty() || file.empty())
        return false;
    if (real.back() != '\\')
        real += '\\';
    return file.size() > real.size() && file.compare(0, real.size(), real) == 0;
}

// The path `rest` names below `folder`, when no level of it below the folder
// is a reparse point: each level's attributes are read without following it.
// The target of a reparse point (a symbolic link, a junction) is not read, so
// one below the folder counts as leading out, and nothing it names is looked
// at. Else why the walk ended.
std::string PathBeneath(const char* folder, const char* rest, RegularFile::Status& status)
{
    std::string path = folder;
    const std::size_t length = std::strlen(rest);
    for (std::size_t start = 0; start < length;)
    {
        const std::size_t end = std::min(std::strcspn(rest + start, "/\\") + start, length);
        if (end > start)
        {
            if (!path.empty() && path.back() != '/' && path.back() != '\\')
                path += '\\';
            path.append(rest + start, end - start);
            const DWORD attributes = ::GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
            {
                const DWORD error = ::GetLastError();
                status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                             ? RegularFile::Status::Missing
                             : RegularFile::Status::Unreadable;
                return {};
            }
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            {
                status = RegularFile::Status::LeadsOut;
                return {};
            }
        }
        start = end + 1;
    }
    if (length > 0 && (rest[length - 1] == '/' || rest[length - 1] == '\\'))
        path += '\\'; // what it names must be a directory, as when joined
    status = RegularFile::Status::Opened;
    return path;
}
} // namespace

// The file is opened only once PathBeneath has proven it, and kept only when
// the path the system has for it lies below the folder's, which catches a
// level swapped meanwhile.
RegularFile RegularFile::WalkBeneath(const char* folder, const char* rest)
{
    RegularFile file(nullptr);
    const std::string path = PathBeneath(folder, rest, file.m_status);
    if (file.m_status != Status::Opened)
        return file;
    file = RegularFile(path.c_str());
    if (file.IsOpen() && !LiesBelow(file.m_handle, folder))
    {
        file = RegularFile(nullptr);
        file.m_status = Status::LeadsOut;
    }
    return file;
}

void ForEachName(const char* path, const std::function<bool(const char* name)>& visit)
{
    const std::string pattern =
        std::string(path) + (*path && std::strchr("/\\", path[std::strlen(path) - 1]) ? "*" : "\\*");
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const std::unique_ptr<void, decltype(&::FindClose)> owner(search, &::FindClose);
    do
    {
        const char* name = found.cFileName;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!visit(name))
            return;
    } while (::FindNextFileA(search, &found));
}

RegularFile::Status ForEachNameBeneath(const char* folder, const char* rest,
                                       const std::function<bool(const char* name)>& visit)
{
    RegularFile::Status status = RegularFile::Status::Unreadable;
    const std::string path = PathBeneath(folder, rest, status);
    if (status != RegularFile::Status::Opened)
        return status;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RegularFile::Status::Missing;
    ForEachName(path.c_str(), visit);
    return RegularFile::Status::Directory;
}

// Large pages need a privilege that games do not have: nothing to ask for.
void AdviseLargeBuffer(void*, std::size_t) {}

// The process heap keeps what is freed for the next allocations.
void KeepFreedMemory() {}

} // namespace assetloader::detail

#endif
