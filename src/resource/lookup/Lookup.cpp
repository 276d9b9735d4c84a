#include "lookup/Lookup.hpp"

#include "FileData.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

namespace assetloader
{
namespace
{
using RefusalHandler = std::function<void(const RefusedAsset&)>;
using NotFoundHandler = std::function<void(const std::string&)>;

// The game's handlers, set and read under ResourceMutex. A lookup takes a
// shared copy, so that one replaced while a call to it runs lives on until
// the call returns. Null: none (the one line, for misses).
std::shared_ptr<const RefusalHandler>& RefusalHandlerSlot()
{
    static std::shared_ptr<const RefusalHandler> handler;
    return handler;
}

std::shared_ptr<const NotFoundHandler>& NotFoundHandlerSlot()
{
    static std::shared_ptr<const NotFoundHandler> handler;
    return handler;
}

// Held while either handler runs, so that no two calls overlap; recursive, for
// a handler that looks names up itself. Never taken under ResourceMutex,
// which a handler's own lookups take.
std::recursive_mutex& HandlerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

thread_local int handlersRunning = 0;

// Counts this thread's handler calls however they end.
class RunningHandler
{
public:
    RunningHandler() { ++handlersRunning; }
    ~RunningHandler() { --handlersRunning; }
    RunningHandler(const RunningHandler&) = delete;
    RunningHandler& operator=(const RunningHandler&) = delete;
};

template <class Handler> std::shared_ptr<const Handler> Shared(Handler handler)
{
    if (!handler)
        return nullptr;
    return std::make_shared<const Handler>(std::move(handler));
}

// Whether `reason`, from a place that did not serve, means the place found
// the name and refused it, rather than that the name is not there. In a
// folder, anything of that name but a regular file that serves is found; in
// an archive, the entry that matched, but not the archive file itself nor its
// directory, which refuse every name alike.
bool FoundAndRefused(const detail::Place& place, Refusal refusal)
{
    switch (refusal)
    {
    case Refusal::None:
    case Refusal::NoSuchFile:
    case Refusal::OutsidePrefix:
    case Refusal::LeavesFolder:
    case Refusal::DotSegment:
    case Refusal::EmptySegment:
    case Refusal::NameTooLong:
    case Refusal::FolderName:
    case Refusal::NoArchive:
    case Refusal::NoEndRecord:
    case Refusal::Zip64EndInconsistent:
    case Refusal::DirectoryPastFile:
    case Refusal::MinizipRefused:
    case Refusal::MinizipDirectoryDiffers:
    case Refusal::CentralHeaderBroken:
    case Refusal::NoEntry: return false;
    // The archive file, not an entry, when the place is an archive.
    case Refusal::Directory:
    case Refusal::Fifo:
    case Refusal::Device:
    case Refusal::NotAFile:
    case Refusal::Unreadable:
    case Refusal::ShortRead: return place.IsFolder();
    default: return true;
    }
}
} // namespace

void SetNotFoundHandler(std::function<void(const std::string& name)> handler)
{
    auto shared = Shared(std::move(handler));
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    NotFoundHandlerSlot().swap(shared); // the old one goes after the lock
}

void SetRefusalHandler(std::function<void(const RefusedAsset&)> handler)
{
    auto shared = Shared(std::move(handler));
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    RefusalHandlerSlot().swap(shared); // the old one goes after the lock
}
} // namespace assetloader

namespace assetloader::detail
{
namespace
{
// LookUp's search under the lock; what it has to tell is left in `events`.
bool Search(const std::string& name, const Serve& serve, NotFound notFound, LookupTrace* trace, FileChecks checks,
            LookupEvents& events)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    if (notFound == NotFound::Report)
        events.TakeHandlers();
    const std::vector<PlacePtr> places = SearchOrder();
    if (trace)
    {
        trace->steps.clear();
        trace->steps.resize(places.size());
        for (std::size_t i = 0; i < places.size(); ++i)
            trace->steps[i].place = places[i];
    }
    for (std::size_t i = 0; i < places.size(); ++i)
    {
        PlaceStep untraced;
        PlaceStep* step = trace ? &trace->steps[i] : events.WantsRefusals() ? &untraced : nullptr;
        if (step)
            step->tried = true;
        auto found = places[i]->Find(name, step, checks);
        if (!found)
        {
            if (step)
                step->reason = found.Why();
            if (events.WantsRefusals())
                events.Refused(name, *places[i], *step, found.Why());
            continue;
        }
        // `serve` may take what was found, the stored name too.
        const std::string storedName = events.WantsRefusals() ? found->storedName : std::string();
        const Reason reason = serve(*found, *places[i]);
        if (step)
            step->reason = reason;
        if (!reason.Refuses())
            return true;
        if (events.WantsRefusals())
            events.Refused(name, *places[i], storedName, reason);
    }
    if (notFound == NotFound::Report)
        events.Missed(name);
    return false;
}
} // namespace

bool LookUp(const std::string& name, const Serve& serve, NotFound notFound, LookupTrace* trace, FileChecks checks)
{
    LookupEvents events;
    bool served = false;
    try
    {
        served = Search(name, serve, notFound, trace, checks, events);
    }
    catch (...)
    {
        events.Tell(); // what was found before the throw, the lock released
        throw;
    }
    // Unlocked, so that a handler may look things up itself.
    events.Tell();
    return served;
}

void LookupEvents::TakeHandlers()
{
    m_refusalHandler = RefusalHandlerSlot();
}

void LookupEvents::Refused(const std::string& name, const Place& place, const PlaceStep& step, Reason reason)
{
    if (!m_refusalHandler || !FoundAndRefused(place, reason.refusal))
        return;
    // A folder that found the name in another spelling records it; else the
    // name as looked up is the stored one.
    Refused(name, place, step.matched ? step.matchedName : step.lookedUpAs, reason);
}

void LookupEvents::Refused(const std::string& name, const Place& place, const std::string& storedName, Reason reason)
{
    if (!m_refusalHandler || !FoundAndRefused(place, reason.refusal))
        return;
    m_refused.push_back(RefusedAsset{name, place.Name(), storedName, reason.refusal, reason.detail});
}

void LookupEvents::Missed(const std::string& name)
{
    m_notFoundHandler = NotFoundHandlerSlot();
    if (!m_notFoundHandler)
    {
        PrintNotFound(name);
        return;
    }
    m_missed = name;
}

void LookupEvents::Tell()
{
    if (m_refused.empty() && !m_missed)
        return;
    const std::lock_guard<std::recursive_mutex> lock(HandlerMutex());
    const RunningHandler running;
    // Taken out first: a handler that throws leaves nothing to tell twice.
    const std::vector<RefusedAsset> refused = std::move(m_refused);
    m_refused.clear();
    const std::optional<std::string> missed = std::exchange(m_missed, std::nullopt);
    for (const RefusedAsset& asset : refused)
        (*m_refusalHandler)(asset);
    if (missed)
        (*m_notFoundHandler)(*missed);
}

bool InHandler()
{
    return handlersRunning > 0;
}

void PrintNotFound(const std::string& name)
{
    // One write, so the line stays whole even on an unbuffered stdout.
    const std::string line = "Can't open file: " + name + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace assetloader::detail
