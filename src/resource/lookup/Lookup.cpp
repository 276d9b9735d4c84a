#include "lookup/Lookup.hpp"

#include "FileData.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace assetloader::detail
{
bool LookUp(const std::string& name, const Serve& serve, NotFound notFound, LookupTrace* trace)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    const std::vector<Place> places = SearchOrder();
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
        auto found = FindIn(places[i], name, step);
        const Reason reason = found ? serve(*found, places[i]) : found.Why();
        if (step)
            step->reason = reason;
        if (!reason.Refuses())
            return true;
    }
    if (notFound == NotFound::Print)
        PrintNotFound(name);
    return false;
}

void PrintNotFound(const std::string& name)
{
    // One write, so the line stays whole even on an unbuffered stdout.
    const std::string line = "Can't open file: " + name + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace assetloader::detail
