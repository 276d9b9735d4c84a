// ReadDirectoryChangesW: one overlapped read a folder, always pending; Take
// looks at which have completed without a system call for those that have
// not, and issues each again.
#ifdef _WIN32

#include "platform/FolderEvents.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>

namespace assetloader::detail
{
namespace
{
constexpr DWORD ChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                               FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

// One folder's handle and its pending read. Not movable: the system writes
// into `overlapped` and `buffer` until the read completes or is cancelled.
struct Watch
{
    HANDLE folder = INVALID_HANDLE_VALUE;
    // Signalled when the read completes: what GetOverlappedResult waits on,
    // rather than the folder's handle.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    alignas(DWORD) unsigned char buffer[32768];
    bool pending = false;

    bool Issue()
    {
        std::memset(&overlapped, 0, sizeof overlapped);
        ::ResetEvent(done);
        overlapped.hEvent = done;
        pending = ::ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE, ChangeFilter, nullptr, &overlapped,
                                          nullptr) != 0;
        return pending;
    }

    ~Watch()
    {
        if (pending)
        {
            // The read must be over before its buffer goes.
            DWORD ignored = 0;
            ::CancelIoEx(folder, &overlapped);
            ::GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
        }
        ::CloseHandle(folder);
        if (done)
            ::CloseHandle(done);
    }
};

// The entry's name in the active code page, as the loader's paths are spelled.
std::string Narrow(const wchar_t* name, std::size_t length)
{
    const int size = ::WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
    return narrow;
}
} // namespace

struct FolderEvents::System
{
    std::map<int, std::unique_ptr<Watch>> watches;
    int next = 0;
};

FolderEvents::FolderEvents() : m_system(std::make_unique<System>()) {}

FolderEvents::~FolderEvents() = default;

bool FolderEvents::Available() const
{
    return true;
}

FolderEvents::AddResult FolderEvents::Add(const std::string& path)
{
    HANDLE folder =
        ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return {Added::NotThere, -1};
    auto watch = std::make_unique<Watch>();
    watch->folder = folder;
    if (!watch->done)
        return {Added::Unavailable, -1};
    if (!watch->Issue())
    {
        // A file, not a folder; else a folder whose system tells nothing (a share).
        const DWORD error = ::GetLastError();
        return {error == ERROR_DIRECTORY || error == ERROR_INVALID_PARAMETER ? Added::NotThere : Added::Unavailable,
                -1};
    }
    const int id = m_system->next++;
    m_system->watches.emplace(id, std::move(watch));
    return {Added::Watching, id};
}

void FolderEvents::Remove(int id)
{
    m_system->watches.erase(id);
}

void FolderEvents::Take(std::vector<Event>& events)
{
    for (auto& [id, watch] : m_system->watches)
    {
        if (!watch->pending || !HasOverlappedIoCompleted(&watch->overlapped))
            continue;
        DWORD bytes = 0;
        const bool done = ::GetOverlappedResult(watch->folder, &watch->overlapped, &bytes, FALSE) != 0;
        watch->pending = false;
        if (!done || bytes == 0)
        {
            // Too many changes for the buffer, or the folder is gone.
            const DWORD error = done ? ERROR_NOTIFY_ENUM_DIR : ::GetLastError();
            events.push_back({error == ERROR_NOTIFY_ENUM_DIR ? Event::Kind::Folder : Event::Kind::Gone, id, {}, false});
            if (error == ERROR_NOTIFY_ENUM_DIR)
                watch->Issue();
            continue;
        }
        for (std::size_t at = 0;;)
        {
            FILE_NOTIFY_INFORMATION info;
            std::memcpy(&info, watch->buffer + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
            std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
            std::memcpy(name.data(), watch->buffer + at + offsetof(FILE_NOTIFY_INFORMATION, FileName),
                        name.size() * sizeof(wchar_t));
            events.push_back(
                {Event::Kind::Child, id, Narrow(name.data(), name.size()), info.Action == FILE_ACTION_MODIFIED});
            if (info.NextEntryOffset == 0)
                break;
            at += info.NextEntryOffset;
        }
        if (!watch->Issue())
            events.push_back({Event::Kind::Gone, id, {}, false});
    }
}
} // namespace assetloader::detail

#endif
