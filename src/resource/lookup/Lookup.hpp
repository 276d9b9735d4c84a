#pragma once

// lookup/: a name turned into an asset. The one order a lookup tries the
// places in (here and Lookup.cpp), the search path of mounted places
// (SearchPath.cpp), reading a found asset whole (ReadContent), the names
// under a folder (ListAssets.cpp), loads that read outside the lock
// (LoadAsset.cpp) on the loader's pool of threads (LoadBatch, LoadJob.cpp; the
// pool is pool/), and the public OpenFile, FileData, FindAsset and
// NormalizeArchivePath. The places themselves are in place/, below this
// folder, and know nothing of the order; the archive's entry-name rules
// (zip/EntryNames) are below both. Every route to an asset, whole, streamed,
// found or reported, goes through LookUp.

#include "FileData.hpp"
#include "place/Place.hpp"
#include "zip/Checked.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace assetloader::detail
{
// Every place in search order, whether tried or not.
struct LookupTrace
{
    std::vector<PlaceStep> steps;
};

// What a caller does with a found asset (reads it whole, or keeps it to
// stream). A refusal from it passes the lookup on, as a missing name does.
using Serve = std::function<Reason(AssetSource& found, const Place& place)>;

enum class NotFound
{
    Report, // the one line, or the game's not-found handler
    Quiet,  // the reports
};

// The one lookup order. Holding ResourceMutex throughout, tries each place of
// SearchOrder() in turn: finds the name there with every check that comes
// before the data, then hands what it found to `serve`. The first place whose
// `serve` accepts wins. A place that does not serve (the name missing, refused
// by a check, or a read in `serve` that fails) passes the lookup on to the
// next. Each place that found the name and refused it is told to the refusal
// handler, and a miss writes "Can't open file: <name>" once, still under the
// lock, or goes to the not-found handler: the handlers are called once the
// lock is released, before LookUp returns (LookupEvents); nothing when Quiet.
// An exception from `serve` (std::bad_alloc) ends the lookup at once, the lock
// released and the refusals found before it told; `trace`, when given, then
// ends at the place that threw. `checks`: whether the places make every check
// or leave those that read nothing but the opened file to `serve`
// (AssetSource::remaining).
bool LookUp(const std::string& name, const Serve& serve, NotFound notFound = NotFound::Report,
            LookupTrace* trace = nullptr, FileChecks checks = FileChecks::InFind);

// The places in the order a lookup tries them, as they are now: the working
// directory unless it is left out, each mounted place in search order, then
// the archive at ArchivePath. Called under ResourceMutex.
std::vector<PlacePtr> SearchOrder();

// The one line a lookup that finds nothing writes to standard output.
void PrintNotFound(const std::string& name);

// What one lookup has to tell the game, in the order found: each place that
// found the name and refused it, then a miss. Found under ResourceMutex and
// told once it is released, on the looking thread, one event at a time across
// all threads (a recursive lock is held while either handler runs, so that a
// handler may look names up itself), each once.
class LookupEvents
{
public:
    // Under ResourceMutex: takes the game's refusal handler as it is now.
    // Call it before each run of finds under the lock, once what was found
    // before is told.
    void TakeHandlers();
    // Whether refusals are to be told: a refusal handler is set. Without one
    // a place's Find needs no step.
    bool WantsRefusals() const { return m_refusalHandler != nullptr; }

    // `place` did not serve `name`, for `reason`; `step` is what its Find
    // recorded (the name as looked up, the entry or spelling that matched).
    // Kept to tell when the place found the name and refused it.
    void Refused(const std::string& name, const Place& place, const PlaceStep& step, Reason reason);
    // `place` found `name`, stored as `storedName`, and a check after Find
    // refused it (a read, its CRC).
    void Refused(const std::string& name, const Place& place, const std::string& storedName, Reason reason);
    // Under ResourceMutex: no place served `name`. Writes the one line now
    // when no not-found handler is set; else keeps the miss to tell.
    void Missed(const std::string& name);

    // Without ResourceMutex: tells what was kept, in order, and forgets it.
    void Tell();

private:
    std::shared_ptr<const std::function<void(const RefusedAsset&)>> m_refusalHandler;
    std::shared_ptr<const std::function<void(const std::string&)>> m_notFoundHandler;
    std::vector<RefusedAsset> m_refused;
    std::optional<std::string> m_missed;
};

// Whether this thread is calling one of the game's handlers now: a LoadAssets
// called from one loads on this thread alone, as its other threads would wait
// to tell their events until the handler returns, and the handler for them.
bool InHandler();
} // namespace assetloader::detail
