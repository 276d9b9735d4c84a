#include "FileData.hpp"

#include "lookup/LoadBatch.hpp"
#include "lookup/Lookup.hpp"
#include "lookup/ReadContent.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace assetloader
{
namespace
{
// ResourceMutex for one decision. A decision holds it for some 13 µs alone
// and 20 µs beside 7 other loading threads; a thread put to sleep on it waits
// for the scheduler to wake it, which on a busy machine takes longer, so a
// thread that finds it taken yields first, up to some 250 µs (8 threads
// loading a level on 8 cores: 11.1 ms with 256 yields, 12.1 with 32).
std::unique_lock<std::mutex> LockForDeciding()
{
    constexpr int Yields = 256;
    std::unique_lock<std::mutex> lock(ResourceMutex, std::try_to_lock);
    for (int tries = 0; tries < Yields && !lock.owns_lock(); ++tries)
    {
        std::this_thread::yield();
        lock.try_lock();
    }
    if (!lock.owns_lock())
        lock.lock();
    return lock;
}
} // namespace

Asset::operator bool() const
{
    return bytes != nullptr;
}

// The places are taken once, with the first decision: a fall-back after a
// read that fails goes on along the same search path, as OpenFile's does.
// The checks that read only the opened file run after the lock with the
// data's: minizip's cross-checks, which cost most of a decision (its search of
// the archive's last 64 KiB), and the local header's, one system call more
// that every other load would wait for. A refusal then passes the load on as
// a CRC fault does. Refusals found under the lock are told once it is
// released, one found after it before it is taken again.
Asset LoadAsset(const std::string& name)
{
    std::vector<detail::PlacePtr> places;
    std::size_t next = 0;
    detail::LookupEvents events;
    try
    {
        for (bool first = true;; first = false)
        {
            std::optional<detail::AssetSource> found;
            {
                const std::unique_lock<std::mutex> lock = LockForDeciding();
                if (first)
                    places = detail::SearchOrder();
                events.TakeHandlers();
                while (!found && next < places.size())
                {
                    const detail::Place& place = *places[next++];
                    detail::PlaceStep step;
                    auto here =
                        place.Find(name, events.WantsRefusals() ? &step : nullptr, detail::FileChecks::Remaining);
                    if (here)
                        found = std::move(*here);
                    else
                        events.Refused(name, place, step, here.Why());
                }
            }
            events.Tell();
            if (!found)
                break;
            // minizip's and the local header's checks, then the data read,
            // inflated and checked, on the handle opened under the lock: what
            // they read cannot change.
            auto content = detail::ReadFound(*found);
            if (content)
                return Asset{std::move(*content), static_cast<std::size_t>(found->content.size)};
            events.Refused(name, *places[next - 1], found->storedName, content.Why());
            events.Tell();
        }
        {
            const std::lock_guard<std::mutex> lock(ResourceMutex);
            events.Missed(name);
        }
    }
    catch (...)
    {
        events.Tell(); // what was found before the throw, the lock released
        throw;
    }
    events.Tell();
    return {};
}

// From a handler, the pool's threads would wait for it to return to tell
// their own events, while it waits for them: it loads on its own thread.
std::vector<Asset> LoadAssets(const std::vector<std::string>& names, unsigned threads)
{
    if (detail::InHandler())
    {
        std::vector<Asset> assets;
        assets.reserve(names.size());
        for (const std::string& name : names)
            assets.push_back(LoadAsset(name));
        return assets;
    }
    const auto job = std::make_shared<detail::LoadBatch>(names, threads);
    detail::StartBatch(job);
    auto lock = detail::PoolLock();
    detail::WaitSettled(lock, *job);
    if (job->failure)
        std::rethrow_exception(job->failure);
    return std::move(job->assets);
}
} // namespace assetloader
