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
// The report's fields from what the lookup recorded of its two places.
void Describe(const detail::LookupTrace& trace, LookupReport& report)
{
    const detail::PlaceStep& disk = trace.steps.at(0);
    const detail::PlaceStep& archive = trace.steps.at(1);
    report.servedFromDisk = report.served && disk.reason.refusal == Refusal::None;
    report.disk = disk.reason.refusal;
    report.archivePath = archive.place.path;
    report.archiveTried = archive.tried || report.servedFromDisk;
    report.archive = archive.reason.refusal;
    report.detail = archive.reason.detail;
    report.matched = archive.matched;
    report.matchedName = archive.matchedName;
    report.matchedIndex = archive.matchedIndex;
}
} // namespace

// The lookup is OpenFile's own, quiet: the same places, checks and reads
// (the content is read whole and let go), and memory running out where
// OpenFile would throw.
LookupReport ExplainLookup(const std::string& name)
{
    LookupReport report;
    report.name = name;
    report.entryName = NormalizeArchivePath(name);
    detail::LookupTrace trace;
    const auto serve = [&](detail::AssetSource& found) -> detail::Reason {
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
    if (!report.served && report.archive == Refusal::NoEntry)
    {
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        report.nearestNames = detail::NearestNames(report.archivePath, report.entryName);
    }
    return report;
}
} // namespace assetloader
