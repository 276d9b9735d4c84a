#pragma once

#include <memory>
#include <string>
#include <vector>

// What the system says has changed in folders, asked without blocking: one
// unit a platform, chosen by the build: FolderEventsLinux.cpp (inotify),
// FolderEventsWindows.cpp (ReadDirectoryChangesW), FolderEventsNone.cpp
// (elsewhere: none, and whoever asks compares what it saw instead).
namespace assetloader::detail
{
class FolderEvents
{
public:
    // What Add did.
    enum class Added
    {
        Watching,     // `id` names the watch
        NotThere,     // no folder there to watch (missing, not a folder, unreadable)
        LimitReached, // the system watches no more folders (inotify's watch limit)
        Unavailable,  // the system cannot tell of changes here
    };
    struct AddResult
    {
        Added added = Added::Unavailable;
        int id = -1;
    };

    struct Event
    {
        enum class Kind
        {
            Child, // `child` in the watched folder was created, deleted, renamed, written or had its attributes changed
            Folder, // something in the folder changed, the system did not keep what
            Gone,   // the folder itself was deleted or moved: the watch no longer follows its path
            Lost,   // the system dropped events: anything anywhere may have changed
        };
        Kind kind = Kind::Child;
        int id = -1;          // the watch; -1 for Lost
        std::string child;    // Child: the entry's name as the folder spells it
        bool written = false; // Child: its content was written
    };

    // Opens the system's channel; Available() says whether there is one.
    FolderEvents();
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool Available() const;

    // Starts watching the folder at `path` (its entries, not below them).
    // The same folder added twice may give the same id: each Add takes one
    // Remove.
    AddResult Add(const std::string& path);
    void Remove(int id);

    // Appends every event the system has queued since the last call, without
    // blocking.
    void Take(std::vector<Event>& events);

private:
    struct System;
    std::unique_ptr<System> m_system;
};
} // namespace assetloader::detail
