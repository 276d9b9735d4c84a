/*
 * Runs a list of names as one LoadBatch on the pool, which its owner polls, drains, cancels or
 * waits for. The counters are read without the pool's lock, other changing state under it.
 * TakeReady and TakeAll share handedOver, so an asset leaves only once.
 */
#include "LoadJob.hpp"

#include "lookup/LoadBatch.hpp"

#include <utility>

namespace assetloader
{
LoadJob::LoadJob(std::vector<std::string> names, unsigned threads)
    : m_state(std::make_shared<detail::LoadBatch>(std::move(names), threads))
{
    detail::StartBatch(m_state);
}

LoadJob::~LoadJob()
{
    auto lock = detail::PoolLock();
    m_state->stopped = true;
    detail::WaitSettled(lock, *m_state);
}

std::size_t LoadJob::Total() const
{
    return m_state->names.size();
}

std::size_t LoadJob::Finished() const
{
    return m_state->finished;
}

std::uint64_t LoadJob::BytesLoaded() const
{
    return m_state->bytesLoaded;
}

bool LoadJob::Done() const
{
    const auto lock = detail::PoolLock();
    return m_state->Settled();
}

std::optional<LoadedAsset> LoadJob::TakeReady()
{
    const auto lock = detail::PoolLock();
    detail::LoadBatch& job = *m_state;
    if (job.ready.empty())
        return std::nullopt;
    const std::size_t index = job.ready.front();
    job.ready.pop_front();
    job.handedOver[index] = 1;
    return LoadedAsset{index, std::move(job.assets[index])};
}

void LoadJob::Cancel()
{
    const auto lock = detail::PoolLock();
    m_state->stopped = true;
    // Where stopping alone settles the job, waiters have to be woken here.
    if (m_state->Settled())
        m_state->settled.notify_all();
}

void LoadJob::Wait()
{
    auto lock = detail::PoolLock();
    detail::WaitSettled(lock, *m_state);
    // Taking the failure out means it is thrown once; a later Wait returns normally.
    if (std::exception_ptr failure = std::exchange(m_state->failure, nullptr))
        std::rethrow_exception(failure);
}

std::vector<Asset> LoadJob::TakeAll()
{
    // Wait takes the pool's lock itself, so it must return before the lock below.
    Wait();
    const auto lock = detail::PoolLock();
    detail::LoadBatch& job = *m_state;
    std::vector<Asset> assets(job.names.size());
    for (std::size_t i = 0; i < assets.size(); ++i)
    {
        // A name already handed over keeps an empty Asset at its index, so positions still match
        // names.
        if (job.handedOver[i])
            continue;
        job.handedOver[i] = 1;
        assets[i] = std::move(job.assets[i]);
    }
    job.ready.clear();
    return assets;
}
} // namespace assetloader
