#include "lookup/LoadPool.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace assetloader::detail
{
namespace
{
struct StartedLoad
{
    std::shared_ptr<JobState> job;
    std::size_t index;
};

// A thread that finishes a load looks for the next itself, so only a new job
// wakes threads: the ones that went idle last first, so that a job of one
// thread loads on the thread the last one did, into memory its arena already
// holds (a thread's freed memory goes back to that thread's arena, whichever
// thread frees it), and threads that have never loaded are started only when
// the idle ones are too few.
class Pool
{
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::mutex& Mutex() { return m_mutex; }

    void Start(const std::shared_ptr<JobState>& job)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
        std::size_t startable = 0;
        for (const std::shared_ptr<JobState>& queued : m_jobs)
            if (!queued->stopped)
                startable +=
                    std::min<std::size_t>(queued->limit - queued->running, queued->names.size() - queued->next);
        for (; startable > 0 && !m_idle.empty(); --startable)
        {
            Idle* idle = m_idle.back();
            m_idle.pop_back();
            idle->woken = true;
            idle->wake.notify_one();
        }
        for (; startable > 0 && m_threads < PoolThreads(); --startable)
        {
            std::thread([this] { Work(); }).detach();
            ++m_threads;
        }
    }

private:
    // One idle thread, waiting to be woken.
    struct Idle
    {
        std::condition_variable wake;
        bool woken = false;
    };

    [[noreturn]] void Work()
    {
        Idle idle;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (std::optional<StartedLoad> load = Next())
            {
                Run(lock, *load);
                continue;
            }
            idle.woken = false;
            m_idle.push_back(&idle);
            idle.wake.wait(lock, [&idle] { return idle.woken; });
        }
    }

    // The first queued job with room, which then goes to the back of the
    // queue so that jobs under way take turns; jobs with no name left to
    // start leave the queue.
    std::optional<StartedLoad> Next()
    {
        m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                    [](const std::shared_ptr<JobState>& job) {
                                        return job->stopped || job->next == job->names.size();
                                    }),
                     m_jobs.end());
        const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                        [](const std::shared_ptr<JobState>& job) { return job->running < job->limit; });
        if (found == m_jobs.end())
            return std::nullopt;
        StartedLoad load{*found, (*found)->next++};
        ++load.job->running;
        std::rotate(found, found + 1, m_jobs.end());
        return load;
    }

    // The load itself runs without the lock; what it gives is published under
    // it, before the counters that tell a poller it can be taken.
    static void Run(std::unique_lock<std::mutex>& lock, const StartedLoad& load)
    {
        JobState& job = *load.job;
        lock.unlock();
        std::optional<Asset> asset;
        std::exception_ptr failure;
        try
        {
            asset = LoadAsset(job.names[load.index]);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        lock.lock();
        --job.running;
        if (asset)
        {
            const std::size_t size = asset->size;
            const bool served = static_cast<bool>(*asset);
            job.assets[load.index] = std::move(*asset);
            job.ready.push_back(load.index);
            if (served)
                job.bytesLoaded += size;
            ++job.finished;
        }
        else
        {
            if (!job.failure)
                job.failure = failure;
            job.stopped = true;
        }
        if (job.Settled())
            job.settled.notify_all();
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<JobState>> m_jobs; // with names left to start
    std::vector<Idle*> m_idle;                     // the last to go idle at the back
    unsigned m_threads = 0;
};

// Never destroyed, nor its threads joined: at exit they wait for work on a
// mutex that outlives them, where joining them would wait for the loads of a
// job that outlived main, or for the thread that is ending the process from
// a handler.
Pool& ThePool()
{
    static Pool& pool = *new Pool;
    return pool;
}
} // namespace

JobState::JobState(std::vector<std::string> given, unsigned threads)
    : names(std::move(given)), limit(std::max(1u, threads == 0 ? PoolThreads() : threads)), assets(names.size()),
      handedOver(names.size(), 0)
{
}

std::unique_lock<std::mutex> PoolLock()
{
    return std::unique_lock<std::mutex>(ThePool().Mutex());
}

void StartJob(const std::shared_ptr<JobState>& job)
{
    if (job->names.empty())
        return;
    ThePool().Start(job);
}

void WaitSettled(std::unique_lock<std::mutex>& lock, JobState& job)
{
    job.settled.wait(lock, [&job] { return job.Settled(); });
}

unsigned PoolThreads()
{
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}
} // namespace assetloader::detail
