#include "LookupReport.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "lookup/ReadContent.hpp"
#include "report/Report.hpp"

#include <mutex>
#include <new>

namespace assetloader
{
namespace
{
PlaceReport Describe(const detail::PlaceStep& step, bool served)
{
    PlaceReport place;
    place.path = step.place->Path();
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

// The report's places from what the lookup recorded of each.
void Describe(const detail::LookupTrace& trace, LookupReport& report)
{
    for (const detail::PlaceStep& step : trace.steps)
        report.places.push_back(Describe(step, report.served && step.tried && !step.reason.Refuses()));
}
} // namespace

// The lookup is OpenFile's own, quiet: the same places, checks and reads
// (the content is read whole and let go), and memory running out where
// OpenFile would throw.
LookupReport ExplainLookup(const std::string& name)
{
    LookupReport report;
    report.name = name;
    detail::LookupTrace trace;
    const auto serve = [&](detail::AssetSource& found, const detail::Place&) -> detail::Reason {
        const auto content = detail::ReadContent(found.file, found.content);
        if (!content)
            return content.Why();
        report.size = found.content.size;
        return {};
    };
    try
    {
        report.served = detail::LookUp(name, serve, detail::NotFound::Quiet, &trace);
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
    Describe(trace, report);
    if (report.served)
        return report;
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    for (PlaceReport& place : report.places)
        if (!place.folder && place.refusal == Refusal::NoEntry)
            place.nearestNames = detail::NearestNames(place.path, place.lookedUpAs);
    return report;
}
} // namespace assetloader
