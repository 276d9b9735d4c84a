#include "AssetWatcher.hpp"

#include "platform/FolderEvents.hpp"
#include "watch/Answer.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace assetloader
{
namespace
{
using detail::Dependency;
using detail::FolderEvents;

// A watched name: its answer as last seen, what that answer depends on, and
// whether an event since says to look it up again.
struct Name
{
    const std::string* key = nullptr; // the name as given, the map's key
    detail::AnswerStamp stamp;
    std::vector<Dependency> dependencies;
    bool dirty = false;
    bool written = false; // the loose file that served it was written
    // Dirty only because the file that served it was written: no folder
    // entry changed, so neither did what it depends on.
    bool onlyWritten = false;
};

// A folder the watched names depend on, and which names depend on which of
// its entries (by folded name).
struct Folder
{
    int id = -1;              // the system's watch; -1 when there is none
    unsigned triedInPass = 0; // when a watch was last tried for it, so that a missing folder costs one try a pass
    struct Dependents
    {
        std::unordered_set<Name*> names;
        std::unordered_set<Name*> served;
    };
    std::unordered_map<std::string, Dependents> children;
};
} // namespace

struct AssetWatcher::State
{
    FolderEvents events;
    WatchMode mode = WatchMode::System;
    std::map<std::string, Name> names; // node-based: the folders point at them
    std::unordered_map<std::string, Folder> folders;
    std::unordered_multimap<int, Folder*> watched; // a watch may serve two spellings of one folder
    detail::SearchPathSnapshot searchPath;
    std::vector<Name*> dirty;
    bool allDirty = false;
    bool someUnused = false; // a folder lost the last entry depended on: Sweep has work
    unsigned pass = 1;

    State()
    {
        if (!events.Available())
            mode = WatchMode::Stamps;
        searchPath.Update();
    }

    void MarkDirty(Name& name)
    {
        name.onlyWritten = false;
        if (name.dirty)
            return;
        name.dirty = true;
        dirty.push_back(&name);
    }

    void MarkWritten(Name& name)
    {
        name.written = true;
        if (name.dirty)
            return;
        name.dirty = true;
        name.onlyWritten = true;
        dirty.push_back(&name);
    }

    void MarkAll() { allDirty = true; }

    // Marks every name when the search path is not the one seen last.
    void TakeSearchPath()
    {
        const auto change = searchPath.Update();
        if (change == detail::SearchPathSnapshot::Change::WorkingDirectory)
            // The system's watches of relative paths are of the folders they
            // named before: each is watched again by its path.
            for (auto& [path, folder] : folders)
                Unwatch(folder);
        if (change != detail::SearchPathSnapshot::Change::None)
            MarkAll();
    }

    void MarkFolder(Folder& folder)
    {
        for (auto& [child, dependents] : folder.children)
            for (Name* name : dependents.names)
                MarkDirty(*name);
    }

    // Drops the system's watch of `folder`, keeping what depends on it.
    void Unwatch(Folder& folder)
    {
        if (folder.id < 0)
            return;
        for (auto [at, end] = watched.equal_range(folder.id); at != end; ++at)
            if (at->second == &folder)
            {
                watched.erase(at);
                break;
            }
        events.Remove(folder.id);
        folder.id = -1;
    }

    // Marks the names the system's events say may have changed.
    void TakeEvents()
    {
        if (mode != WatchMode::System)
            return;
        std::vector<FolderEvents::Event> taken;
        events.Take(taken);
        for (const FolderEvents::Event& event : taken)
        {
            if (event.kind == FolderEvents::Event::Kind::Lost)
            {
                MarkAll();
                continue;
            }
            std::vector<Folder*> hit;
            for (auto [at, end] = watched.equal_range(event.id); at != end; ++at)
                hit.push_back(at->second);
            for (Folder* folder : hit)
            {
                if (event.kind != FolderEvents::Event::Kind::Child)
                {
                    MarkFolder(*folder);
                    if (event.kind == FolderEvents::Event::Kind::Gone)
                        Unwatch(*folder); // watched again by path when its names are looked up
                    continue;
                }
                const auto dependents = folder->children.find(detail::FoldedChild(event.child));
                if (dependents == folder->children.end())
                    continue;
                for (Name* name : dependents->second.names)
                {
                    if (event.written && dependents->second.served.count(name))
                        MarkWritten(*name);
                    else
                        MarkDirty(*name);
                }
            }
        }
    }

    void Undepend(Name& name)
    {
        for (const Dependency& dependency : name.dependencies)
        {
            const auto folder = folders.find(dependency.folder);
            if (folder == folders.end())
                continue;
            const auto dependents = folder->second.children.find(dependency.child);
            if (dependents == folder->second.children.end())
                continue;
            dependents->second.names.erase(&name);
            dependents->second.served.erase(&name);
            if (!dependents->second.names.empty())
                continue;
            folder->second.children.erase(dependents);
            someUnused = someUnused || folder->second.children.empty();
        }
        name.dependencies.clear();
    }

    // Records what `name` depends on and watches the folders not watched
    // yet. Returns whether a watch started: what changed before it is seen
    // only by looking up again.
    bool Depend(Name& name, std::vector<Dependency> dependencies)
    {
        Undepend(name);
        bool started = false;
        for (const Dependency& dependency : dependencies)
        {
            Folder& folder = folders[dependency.folder];
            Folder::Dependents& dependents = folder.children[dependency.child];
            dependents.names.insert(&name);
            if (dependency.served)
                dependents.served.insert(&name);
            if (folder.id >= 0 || folder.triedInPass == pass)
                continue;
            folder.triedInPass = pass;
            const FolderEvents::AddResult added = events.Add(dependency.folder);
            if (added.added == FolderEvents::Added::Watching)
            {
                folder.id = added.id;
                watched.emplace(added.id, &folder);
                started = true;
            }
            else if (added.added != FolderEvents::Added::NotThere)
            {
                // The limit reached, or a folder the system cannot watch.
                UseStamps();
                return false;
            }
        }
        name.dependencies = std::move(dependencies);
        return started;
    }

    // Looks `name` up again; returns whether its answer changed.
    bool Refresh(Name& name)
    {
        const std::string& key = *name.key;
        bool depend = mode == WatchMode::System && !name.onlyWritten;
        name.onlyWritten = false;
        detail::Answer answer = detail::LookUpAnswer(key, depend);
        // A write that made the lookup pass over the file (now too large,
        // say) leads to places whose folders are not depended on yet.
        const detail::AnswerStamp& was = name.stamp;
        if (!depend && mode == WatchMode::System &&
            (answer.stamp.found != was.found || answer.stamp.place != was.place ||
             answer.stamp.storedName != was.storedName))
        {
            depend = true;
            answer = detail::LookUpAnswer(key, true);
        }
        // A few rounds at most: each starts watches the one before could not
        // know it needed (a folder just made).
        for (int round = 0; round < 4 && depend; ++round)
        {
            if (!Depend(name, std::move(answer.dependencies)))
                break;
            answer = detail::LookUpAnswer(key, true);
        }
        const bool changed = answer.stamp != name.stamp || name.written;
        name.stamp = std::move(answer.stamp);
        name.written = false;
        name.dirty = false;
        return changed;
    }

    // Lets the folders no name depends on go.
    void Sweep()
    {
        if (!someUnused)
            return;
        someUnused = false;
        for (auto folder = folders.begin(); folder != folders.end();)
        {
            if (!folder->second.children.empty())
            {
                ++folder;
                continue;
            }
            Unwatch(folder->second);
            folder = folders.erase(folder);
        }
    }

    void UseStamps()
    {
        if (mode == WatchMode::Stamps)
            return;
        mode = WatchMode::Stamps;
        for (auto& [key, name] : names)
            name.dependencies.clear();
        for (auto& [path, folder] : folders)
            if (folder.id >= 0)
                events.Remove(folder.id);
        folders.clear();
        watched.clear();
        MarkAll();
    }
};

AssetWatcher::AssetWatcher() : m_state(std::make_unique<State>()) {}

AssetWatcher::AssetWatcher(const std::vector<std::string>& names) : AssetWatcher()
{
    for (const std::string& name : names)
        Watch(name);
}

AssetWatcher::~AssetWatcher() = default;

void AssetWatcher::Watch(const std::string& name)
{
    State& state = *m_state;
    if (state.names.count(name))
        return;
    // Events queued before are not this name's.
    state.TakeEvents();
    const auto added = state.names.emplace(name, Name{}).first;
    added->second.key = &added->first;
    ++state.pass;
    state.Refresh(added->second);
}

void AssetWatcher::Forget(const std::string& name)
{
    State& state = *m_state;
    const auto found = state.names.find(name);
    if (found == state.names.end())
        return;
    state.Undepend(found->second);
    if (found->second.dirty)
        state.dirty.erase(std::remove(state.dirty.begin(), state.dirty.end(), &found->second), state.dirty.end());
    state.names.erase(found);
    state.Sweep();
}

std::vector<std::string> AssetWatcher::Changed()
{
    State& state = *m_state;
    ++state.pass;
    state.TakeEvents();
    state.TakeSearchPath();
    if (state.mode == WatchMode::Stamps)
        state.MarkAll();
    const bool lookingUp = state.allDirty || !state.dirty.empty();
    std::vector<std::string> changed;
    // Each marked name looked up once; a switch to stamps on the way marks
    // every name, and those seen already this pass compare equal.
    while (state.allDirty || !state.dirty.empty())
    {
        if (state.allDirty)
        {
            state.allDirty = false;
            state.dirty.clear();
            for (auto& [key, name] : state.names)
            {
                name.dirty = false;
                name.onlyWritten = false;
                if (state.Refresh(name))
                    changed.push_back(key);
            }
            continue;
        }
        const std::vector<Name*> dirty = std::move(state.dirty);
        state.dirty.clear();
        for (Name* name : dirty)
            if (name->dirty && state.Refresh(*name))
                changed.push_back(*name->key);
    }
    if (lookingUp)
    {
        state.Sweep();
        // Another thread may have mounted or unmounted while the names were
        // looked up, and an answer be of the newer search path: the next
        // call looks every name up again.
        state.TakeSearchPath();
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

WatchMode AssetWatcher::Mode() const
{
    return m_state->mode;
}

void AssetWatcher::UseStamps()
{
    m_state->UseStamps();
}
} // namespace assetloader
