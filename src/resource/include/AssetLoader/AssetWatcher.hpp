#pragma once

#include <memory>
#include <string>
#include <vector>

/// \file
/// Hot reload: which of the names a game watches a lookup would now serve
/// otherwise, so that it loads those again and nothing else.
///
/// \code
/// assetloader::AssetWatcher watcher({"Data/test.png", "Data/level1.lvl"});
/// for (;;) // once a frame
///     for (const std::string& name : watcher.Changed())
///         Reload(name, assetloader::LoadAsset(name));
/// \endcode

namespace assetloader
{
/// How an AssetWatcher learns that an answer may have changed; Changed()
/// gives the same names either way, at another cost.
enum class WatchMode
{
    /// The system says which folders changed (inotify on Linux,
    /// ReadDirectoryChangesW on Windows): Changed() with nothing changed
    /// costs a check that does not block, and looks up again only the names
    /// whose folders changed.
    System,
    /// Every watched name is looked up again at each Changed() and its stamp
    /// compared: where the system tells nothing (other systems, a folder it
    /// cannot watch, inotify's watch limit reached), or after UseStamps().
    Stamps,
};

/// Watches names as a game asks for them, and says which a lookup would now
/// answer otherwise than when the watcher last saw them.
///
/// A name's answer is what FindAsset gives for it, from the one lookup: the
/// place that serves it, the entry or file there, and what tells its bytes
/// apart: an entry's size and CRC, a loose file's size, identity (device and
/// file number) and modification time; or that no place serves it. It
/// changes when a loose file is written in place, replaced by a rename,
/// created or deleted (in the working directory or a mounted folder, at any
/// depth, in whichever of the folders whose names fold alike it lies), when a
/// mounted archive or the one at ArchivePath is rewritten or renamed over
/// (only the entries whose answer changed are given), and when Mount,
/// Unmount, SetWorkingDirectorySearched, ArchivePath or the working directory
/// change what serves the name. A name is given only when its answer changed,
/// but for a loose file whose modification time alone changed (touched, or
/// written with the same bytes): it may hold other bytes, and the watcher
/// reads none to tell.
///
/// docs/hot-reload.md says what each change looks like to the watcher.
///
/// \warning Not safe to use from two threads at once: one thread (the game's
/// main loop) calls its members. Mount, Unmount and loads may run on other
/// threads meanwhile. Each member but Mode takes ResourceMutex for its
/// lookups: never call one while holding it.
class AssetWatcher
{
public:
    /// Watches nothing yet.
    AssetWatcher();
    /// Watches each of `names`, as Watch does.
    /// \param names the names, as a game asks for them.
    explicit AssetWatcher(const std::vector<std::string>& names);
    /// Stops watching: the system's watches end with it.
    ~AssetWatcher();
    AssetWatcher(const AssetWatcher&) = delete;
    AssetWatcher& operator=(const AssetWatcher&) = delete;

    /// Starts watching `name`, its answer as a lookup gives it now; a name
    /// watched already is left as it is. Prints nothing, calls no handler.
    /// \param name as a game asks for it (as for OpenFile); it need not be
    /// served by any place yet.
    void Watch(const std::string& name);
    /// Stops watching `name`; nothing when it is not watched.
    /// \param name as given to Watch.
    void Forget(const std::string& name);

    /// The watched names whose answer changed since the watcher last saw
    /// them: at Watch, or at the Changed() that last gave them. Each once,
    /// spelled as given to Watch, sorted byte by byte; each given is seen
    /// anew, so that the next Changed() gives it only after another change.
    /// Prints nothing and calls no handler.
    /// \return the names, empty when none changed.
    /// \warning It looks the names up again but loads nothing: load each
    /// again (LoadAsset) to get its bytes. A change that lands between the
    /// lookup and the load is given at the next Changed().
    std::vector<std::string> Changed();

    /// How the watcher learns of changes now: WatchMode::System until the
    /// system fails it (a folder it cannot watch, the watch limit reached)
    /// or UseStamps() is called, WatchMode::Stamps from then on; Stamps from
    /// the start on systems that tell of no changes (neither Linux nor
    /// Windows).
    /// \return the mode.
    WatchMode Mode() const;
    /// Compares every name's stamp at each Changed() from now on, trusting
    /// the system with nothing: for a network file system, whose changes
    /// made on other machines the system never hears of.
    /// \warning In this mode a loose file rewritten in place with as many
    /// bytes as before is told apart only by its modification time, which
    /// file systems keep to a clock tick (a few milliseconds on Linux): two
    /// such writes within one tick look like one.
    void UseStamps();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
} // namespace assetloader
