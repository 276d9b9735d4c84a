#pragma once

// pool/: the loader's one pool of threads, which every LoadJob, LoadAssets
// call and parallel decode shares: at most one thread a core, started when
// first needed and kept for the process's life, so that a second batch of
// work queues behind the first instead of oversubscribing the machine, and
// the memory each thread allocates stays with a thread that works again. It
// knows nothing of assets: a Batch is a count of tasks and what running one
// means.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

namespace assetloader::detail
{
// Tasks 0 to count - 1, started in that order, at most `limit` at a time.
// The fields are guarded by the pool's mutex (PoolLock).
class Batch
{
public:
    Batch(std::size_t count, unsigned limit);
    virtual ~Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Whether nothing more will happen to it: every task has run, or it was
    // stopped and the tasks under way have returned.
    bool Settled() const { return running == 0 && (stopped || next == count); }

    const std::size_t count;
    const unsigned limit;
    std::size_t next = 0; // the next task to start
    unsigned running = 0;
    bool stopped = false;       // no task starts once set; set by a task that throws
    std::exception_ptr failure; // the first task's that threw
    std::condition_variable settled;

private:
    friend class Pool;
    friend void RunHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch);
    // Runs task `index`, without the pool's lock; it may throw.
    virtual void Run(std::size_t index) = 0;
    // Then, with the lock held, when Run returned.
    virtual void Ran(std::size_t index) = 0;
};

// The pool's mutex, which guards every Batch.
std::unique_lock<std::mutex> PoolLock();

// Hands `batch` to the pool, whose threads start its first tasks at once.
void StartBatch(const std::shared_ptr<Batch>& batch);

// Starts `batch` on the pool and runs its tasks on this thread too, beside
// the pool's threads, until none is left to start, then waits for the ones
// under way; with the pool's lock held. The way a task already on the pool
// (a load decoding its entry in pieces) uses it: it never waits on threads
// that may all be busy, as it would waiting for a batch it only started.
// This thread is not counted against the batch's limit.
void RunHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch);

// Waits, with the pool's lock held, until the batch has settled.
void WaitSettled(std::unique_lock<std::mutex>& lock, Batch& batch);

// How many threads the pool has at most: one a core.
unsigned PoolThreads();
} // namespace assetloader::detail
