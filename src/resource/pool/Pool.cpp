#include "pool/Pool.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace assetloader::detail
{
namespace
{
struct StartedTask
{
    std::shared_ptr<Batch> batch;
    std::size_t index;
};
} // namespace

// A thread that finishes a task looks for the next itself, so only a new
// batch wakes threads: the ones that went idle last first, so that a batch
// of one thread runs on the thread the last one did, into memory its arena
// already holds (with glibc a block goes back to the arena of the thread
// that allocated it, whichever thread frees it), and threads that have never
// worked are started only when the idle ones are too few.
class Pool
{
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::mutex& Mutex() { return m_mutex; }

    void Start(const std::shared_ptr<Batch>& batch)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_batches.push_back(batch);
        std::size_t startable = 0;
        for (const std::shared_ptr<Batch>& queued : m_batches)
            if (!queued->stopped)
                startable += std::min<std::size_t>(queued->limit - queued->running, queued->count - queued->next);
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

    // What RunHere's thread does: the tasks of one batch, until none is left.
    static void RunHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch)
    {
        while (!batch->stopped && batch->next < batch->count)
        {
            ++batch->running;
            Run(lock, StartedTask{batch, batch->next++});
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
            if (std::optional<StartedTask> task = Next())
            {
                Run(lock, *task);
                continue;
            }
            idle.woken = false;
            m_idle.push_back(&idle);
            idle.wake.wait(lock, [&idle] { return idle.woken; });
        }
    }

    // The first queued batch with room, which then goes to the back of the
    // queue so that batches under way take turns; batches with no task left
    // to start leave the queue.
    std::optional<StartedTask> Next()
    {
        m_batches.erase(std::remove_if(m_batches.begin(), m_batches.end(),
                                       [](const std::shared_ptr<Batch>& batch) {
                                           return batch->stopped || batch->next == batch->count;
                                       }),
                        m_batches.end());
        const auto found = std::find_if(m_batches.begin(), m_batches.end(), [](const std::shared_ptr<Batch>& batch) {
            return batch->running < batch->limit;
        });
        if (found == m_batches.end())
            return std::nullopt;
        StartedTask task{*found, (*found)->next++};
        ++task.batch->running;
        std::rotate(found, found + 1, m_batches.end());
        return task;
    }

    static void Run(std::unique_lock<std::mutex>& lock, const StartedTask& task)
    {
        Batch& batch = *task.batch;
        lock.unlock();
        std::exception_ptr failure;
        try
        {
            batch.Run(task.index);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        lock.lock();
        --batch.running;
        if (failure)
        {
            if (!batch.failure)
                batch.failure = failure;
            batch.stopped = true;
        }
        else
        {
            batch.Ran(task.index);
        }
        if (batch.Settled())
            batch.settled.notify_all();
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Batch>> m_batches; // with tasks left to start
    std::vector<Idle*> m_idle;                     // the last to go idle at the back
    unsigned m_threads = 0;
};

namespace
{
// Never destroyed, nor its threads joined: at exit they wait for work on a
// mutex that outlives them, where joining them would wait for the tasks of a
// batch that outlived main, or for the thread that is ending the process
// from a handler.
Pool& ThePool()
{
    static Pool& pool = *new Pool;
    return pool;
}
} // namespace

Batch::Batch(std::size_t tasks, unsigned most) : count(tasks), limit(std::max(1u, most == 0 ? PoolThreads() : most)) {}

std::unique_lock<std::mutex> PoolLock()
{
    return std::unique_lock<std::mutex>(ThePool().Mutex());
}

void StartBatch(const std::shared_ptr<Batch>& batch)
{
    if (batch->count == 0)
        return;
    ThePool().Start(batch);
}

void RunHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch)
{
    if (batch->count == 0)
        return;
    lock.unlock();
    ThePool().Start(batch);
    lock.lock();
    Pool::RunHere(lock, batch);
    WaitSettled(lock, *batch);
}

void WaitSettled(std::unique_lock<std::mutex>& lock, Batch& batch)
{
    batch.settled.wait(lock, [&batch] { return batch.Settled(); });
}

unsigned PoolThreads()
{
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}
} // namespace assetloader::detail
