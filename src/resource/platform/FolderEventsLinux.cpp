// inotify: one descriptor, read without blocking; one watch a folder.
#ifdef __linux__

#include "platform/FolderEvents.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>

namespace assetloader::detail
{
namespace
{
// Everything that can change what a lookup finds in the folder: entries
// made, removed, renamed, written, their modes or times changed; and the
// folder itself leaving its path.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

struct FolderEvents::System
{
    int fd = -1;
    // How many Adds each watch answers: the kernel gives one watch a folder
    // however it is reached, "." and its absolute path alike.
    std::unordered_map<int, int> uses;
};

FolderEvents::FolderEvents() : m_system(std::make_unique<System>())
{
    m_system->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderEvents::~FolderEvents()
{
    if (m_system->fd >= 0)
        ::close(m_system->fd);
}

bool FolderEvents::Available() const
{
    return m_system->fd >= 0;
}

FolderEvents::AddResult FolderEvents::Add(const std::string& path)
{
    if (m_system->fd < 0)
        return {};
    const int wd = ::inotify_add_watch(m_system->fd, path.c_str(), WatchMask);
    if (wd < 0)
    {
        switch (errno)
        {
        case ENOSPC: return {Added::LimitReached, -1};
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case ELOOP:
        case ENAMETOOLONG: return {Added::NotThere, -1};
        default: return {Added::Unavailable, -1};
        }
    }
    ++m_system->uses[wd];
    return {Added::Watching, wd};
}

void FolderEvents::Remove(int id)
{
    const auto found = m_system->uses.find(id);
    if (found == m_system->uses.end() || --found->second > 0)
        return;
    m_system->uses.erase(found);
    ::inotify_rm_watch(m_system->fd, id);
}

void FolderEvents::Take(std::vector<Event>& events)
{
    if (m_system->fd < 0)
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;)
    {
        const ssize_t got = ::read(m_system->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // EAGAIN: nothing more queued
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);)
        {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW)
            {
                events.push_back({Event::Kind::Lost, -1, {}, false});
                continue;
            }
            if (event.mask & IN_IGNORED)
                m_system->uses.erase(event.wd); // the kernel ended the watch
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            {
                events.push_back({Event::Kind::Gone, event.wd, {}, false});
                continue;
            }
            const std::string child = event.len ? std::string(name, ::strnlen(name, event.len)) : std::string();
            if (child.empty())
            {
                events.push_back({Event::Kind::Folder, event.wd, {}, false});
                continue;
            }
            events.push_back({Event::Kind::Child, event.wd, child, (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0});
        }
    }
}
} // namespace assetloader::detail

#endif
