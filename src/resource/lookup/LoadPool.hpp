#pragma once

// The loader's one pool of loading threads, which every LoadJob and
// LoadAssets call shares: at most one thread a core, started when first
// needed and kept for the process's life, so that a second job queues behind
// the first instead of oversubscribing the machine, and the memory each
// thread loads into stays with a thread that loads again.

#include "FileData.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace assetloader::detail
{
// One list of names the pool loads, each with LoadAsset, in the order given
// and at most `limit` at a time. Everything but the counters is guarded by
// the pool's mutex (PoolLock).
struct JobState
{
    JobState(std::vector<std::string> names, unsigned threads);

    // Whether nothing more will happen to it.
    bool Settled() const { return running == 0 && (stopped || next == names.size()); }

    const std::vector<std::string> names;
    const unsigned limit;

    std::vector<Asset> assets;     // each set once its load has finished
    std::vector<char> handedOver;  // by TakeReady, or (all of them) by TakeAll
    std::deque<std::size_t> ready; // finished, in the order they did, not yet handed over
    std::size_t next = 0;          // the next name to start
    unsigned running = 0;
    bool stopped = false;       // cancelled, or a load threw
    std::exception_ptr failure; // the first load that threw, until rethrown
    std::condition_variable settled;

    // Read without the lock; each raised after the asset it counts can be taken.
    std::atomic<std::size_t> finished{0};
    std::atomic<std::uint64_t> bytesLoaded{0};
};

// The pool's mutex, which guards every JobState.
std::unique_lock<std::mutex> PoolLock();

// Hands `job` to the pool, which starts its first loads at once.
void StartJob(const std::shared_ptr<JobState>& job);

// Waits, with the pool's lock held, until the job has settled.
void WaitSettled(std::unique_lock<std::mutex>& lock, JobState& job);

// How many threads the pool may have: one a core.
unsigned PoolThreads();
} // namespace assetloader::detail
