#include "LookupReport.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "lookup/ReadContent.hpp"
#include "report/Report.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/EndRecords.hpp"

#include <mutex>
#include <new>
#include <optional>

namespace assetloader
{
namespace
{
PlaceReport Describe(const detail::PlaceStep& step, bool served)
{
    PlaceReport place;
    place.path = step.place->Name();
    place.prefix = step.place->Prefix();
    place.folder = step.place->IsFolder();
    place.mounted = step.place->Mounted();
    place.tried = step.tried;
    place.served = served;
    place.lookedUpAs = step.lookedUpAs;
    place.refusal = step.reason.refusal;
    place.detail = step.reason.detail;
    place.indexUsed = step.indexed;
    place.matched = step.matched;
    place.matchedName = step.matchedName;
    place.matchedIndex = step.matchedIndex;
    return place;
}

// An entry found through the index has the number the index gives it, which
// a forged index makes up: the report numbers it as the directory's walk
// does, or not at all when the walk never reaches its central header. This
// reads the directory up to the entry, which the lookup itself does not.
void NumberAsTheDirectoryDoes(const detail::PlaceStep& step, PlaceReport& place)
{
    if (!step.indexed || !step.matched)
        return;
    detail::RegularFile file(step.place->Path().c_str());
    const auto directory = detail::FindDirectory(file);
    const auto walked =
        directory ? detail::WalkedIndexAt(file, *directory, step.matchedPosition) : std::optional<std::uint64_t>();
    place.matchedIndex = walked.value_or(0);
    place.matchedUnlisted = !walked;
}

// The report's places from what the lookup recorded of each.
void Describe(const detail::LookupTrace& trace, LookupReport& report)
{
    for (const detail::PlaceStep& step : trace.steps)
    {
        report.places.push_back(Describe(step, report.served && step.tried && !step.reason.Refuses()));
        NumberAsTheDirectoryDoes(step, report.places.back());
    }
}
} // namespace

// The lookup is OpenFile's own, quiet: the same places, checks in the same
// order (the asset limits before the local header) and reads (the content is
// read whole and let go), and memory running out where OpenFile would throw.
LookupReport ExplainLookup(const std::string& name)
{
    LookupReport report;
    report.name = name;
    detail::LookupTrace trace;
    const auto serve = [&](detail::AssetSource& found, const detail::Place&) -> detail::Reason {
        const auto content = detail::ReadFound(found);
        if (!content)
            return content.Why();
        report.size = found.content.size;
        return {};
    };
    try
    {
        report.served = detail::LookUp(name, serve, detail::NotFound::Quiet, &trace, detail::FileChecks::Remaining);
    }
    catch (const std::bad_alloc&)
    {
        // The place that ran out of memory is the last one tried; OpenFile
        // would have thrown there, so none after it is.
        for (auto step = trace.steps.rbegin(); step != trace.steps.rend(); ++step)
            if (step->tried)
            {
                step->reason = {Refusal::TooLarge, 0};
                break;
            }
    }
    // The directory is read again, for the numbers and the nearest names, as
    // a lookup reads it: holding the lock.
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    Describe(trace, report);
    if (report.served)
        return report;
    // From the file the place opens: its path as given may be relative to a
    // working directory changed since it was mounted.
    for (std::size_t i = 0; i < report.places.size(); ++i)
        if (PlaceReport& place = report.places[i]; !place.folder && place.refusal == Refusal::NoEntry)
            place.nearestNames = detail::NearestNames(trace.steps[i].place->Path(), place.prefix, place.lookedUpAs);
    return report;
}
} // namespace assetloader
