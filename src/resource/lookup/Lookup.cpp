#include "lookup/Lookup.hpp"

#include "FileData.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace assetloader
{
namespace
{
// The game's not-found handler, set and read under ResourceMutex; empty: the
// one line.
std::function<void(const std::string&)>& NotFoundHandler()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}
} // namespace

void SetNotFoundHandler(std::function<void(const std::string& name)> handler)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    NotFoundHandler() = std::move(handler);
}
} // namespace assetloader

namespace assetloader::detail
{
bool LookUp(const std::string& name, const Serve& serve, NotFound notFound, LookupTrace* trace, FileChecks checks)
{
    std::function<void(const std::string&)> handler;
    {
        const std::lock_guard<std::mutex> lock(ResourceMutex);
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
            PlaceStep* step = trace ? &trace->steps[i] : nullptr;
            if (step)
                step->tried = true;
            auto found = places[i]->Find(name, step, checks);
            const Reason reason = found ? serve(*found, *places[i]) : found.Why();
            if (step)
                step->reason = reason;
            if (!reason.Refuses())
                return true;
        }
        if (notFound == NotFound::Quiet)
            return false;
        handler = MissUnderLock(name);
    }
    // Unlocked, so that the handler may look things up itself.
    if (handler)
        handler(name);
    return false;
}

std::function<void(const std::string&)> MissUnderLock(const std::string& name)
{
    if (!NotFoundHandler())
        PrintNotFound(name);
    return NotFoundHandler();
}

void PrintNotFound(const std::string& name)
{
    // One write, so the line stays whole even on an unbuffered stdout.
    const std::string line = "Can't open file: " + name + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace assetloader::detail
