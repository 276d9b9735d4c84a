// LoadJob: progress, every name handed over once, cancel, jobs sharing the
// pool with LoadAssets, the lock held by an updater, a job destroyed while it
// loads, and memory running out. Where the linker can send the loader's pread
// calls here (--wrap, ELF platforms), reads of files under a Data folder can
// be held at a gate, which shows how many loads run at once and which ones
// start after a cancel.
#include "LoadJob.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ASSET_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ASSET_TEST_SANITIZED 1
#endif
#endif
#if defined(__linux__) && !defined(ASSET_TEST_SANITIZED)
#define ASSET_TEST_ADDRESS_SPACE_LIMIT 1
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace assetloader;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace
{
std::optional<std::string> Bytes(const Asset& asset)
{
    if (!asset)
        return std::nullopt;
    return std::string(asset.bytes.get(), asset.size);
}

// Reads of files whose path holds "/Data/", counted while watching, by the
// first letter of the file's name (which tells the tests' jobs apart), and
// held while the gate is shut. Each thread reads for one load at a time, so
// the reads under way at once are at most the loads under way.
struct ReadGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool watching = false;
    bool shut = false;
    std::size_t allowance = 0;  // reads let through while shut
    std::map<char, int> inside; // reads under way, by letter
    std::map<char, int> most;   // the most under way at once, by letter
    int insideAll = 0;
    int mostAll = 0;
    int held = 0; // reads waiting at the gate
    std::size_t entered = 0;
    std::set<std::thread::id> threads;

    void Reset()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        watching = shut = false;
        allowance = 0;
        inside.clear();
        most.clear();
        insideAll = mostAll = held = 0;
        entered = 0;
        threads.clear();
        changed.notify_all();
    }

    // Watches from now on; shut after `through` reads, if given.
    void Watch(std::optional<std::size_t> through)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        watching = true;
        shut = through.has_value();
        allowance = through.value_or(0);
        changed.notify_all();
    }

    void Open()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        shut = false;
        changed.notify_all();
    }

    // Waits (for 30 s at most, a hang turned into a failure) until `done`
    // holds under the gate's lock.
    template <class Done> bool WaitFor(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return done(); });
    }

    // Around one read of a file named `path`.
    void Enter(const std::string& path)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t at = path.rfind("/Data/");
        if (!watching || at == std::string::npos || at + 6 >= path.size())
            return;
        const char letter = path[at + 6];
        ++entered;
        threads.insert(std::this_thread::get_id());
        most[letter] = std::max(most[letter], ++inside[letter]);
        mostAll = std::max(mostAll, ++insideAll);
        changed.notify_all();
        if (shut && allowance > 0)
        {
            --allowance;
            return;
        }
        ++held;
        changed.wait(lock, [this] { return !shut; });
        --held;
        changed.notify_all();
    }

    void Leave(const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::size_t at = path.rfind("/Data/");
        if (!watching || at == std::string::npos || at + 6 >= path.size())
            return;
        --inside[path[at + 6]];
        --insideAll;
        changed.notify_all();
    }
};

ReadGate gate;

// Opens the gate when it goes, so that a row that fails while reads are
// held does not leave the job's destructor waiting for them: declare it
// after the jobs.
struct OpenGateAtExit
{
    OpenGateAtExit() = default;
    OpenGateAtExit(const OpenGateAtExit&) = delete;
    OpenGateAtExit& operator=(const OpenGateAtExit&) = delete;
    ~OpenGateAtExit() { gate.Open(); }
};
} // namespace

#ifdef ASSET_TEST_WRAPPED_PREAD
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t __real_pread64(int fd, void* buffer, size_t size, off64_t offset);
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);

namespace
{
std::string PathOf(int fd)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

template <class Read, class Offset> ssize_t Watched(Read read, int fd, void* buffer, size_t size, Offset offset)
{
    const std::string path = PathOf(fd);
    gate.Enter(path);
    const ssize_t got = read(fd, buffer, size, offset);
    gate.Leave(path);
    return got;
}
} // namespace

extern "C" ssize_t __wrap_pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    return Watched(__real_pread64, fd, buffer, size, offset);
}
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset)
{
    return Watched(__real_pread, fd, buffer, size, offset);
}
#define ASSET_TEST_NEEDS_GATE()
#else
#define ASSET_TEST_NEEDS_GATE() GTEST_SKIP() << "reads are watched through the linker's --wrap, on ELF platforms"
#endif

namespace
{
// Each test starts and ends with nothing mounted, no handler, and the gate
// open and not watching.
class LoadJobTest : public testing::Test
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        gate.Reset();
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        SetNotFoundHandler({});
        SetRefusalHandler({});
    }

    ScratchDir scratch;
};

// `count` files Data/<letter>-<i>.bin on the disk, each a few bytes that say
// which it is; their names.
std::vector<std::string> WriteLevel(char letter, std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
    {
        names.push_back("Data/" + std::string(1, letter) + "-" + std::to_string(i) + ".bin");
        WriteFile(names.back(), names.back() + " content");
    }
    return names;
}

// Polls a job to its end as a loading screen does, taking what is ready on
// every other poll, and checks on the way that the counts never go back, and
// that an asset taken is counted finished. Returns what TakeReady handed over.
std::map<std::size_t, Asset> PollToTheEnd(LoadJob& job)
{
    std::map<std::size_t, Asset> taken;
    std::size_t finished = 0;
    std::uint64_t bytes = 0;
    for (std::size_t poll = 0;; ++poll)
    {
        const bool done = job.Done();
        const std::size_t nowFinished = job.Finished();
        const std::uint64_t nowBytes = job.BytesLoaded();
        EXPECT_GE(nowFinished, finished) << "Finished() went back";
        EXPECT_GE(nowBytes, bytes) << "BytesLoaded() went back";
        EXPECT_LE(nowFinished, job.Total());
        finished = nowFinished;
        bytes = nowBytes;
        // Every other poll, and none once done: the rest is left to TakeAll.
        if (poll % 2 == 0 && !done)
        {
            if (std::optional<LoadedAsset> ready = job.TakeReady())
            {
                EXPECT_LT(ready->index, job.Total());
                EXPECT_EQ(taken.count(ready->index), 0u) << "index " << ready->index << " handed over twice";
                EXPECT_GE(job.Finished(), taken.size() + 1) << "an asset handed over before it was counted";
                taken[ready->index] = std::move(ready->asset);
            }
        }
        if (done)
            return taken;
        std::this_thread::yield();
    }
}

// Every name handed over exactly once between TakeReady and TakeAll, each as
// LoadAsset serves it, the counts ending at Total(); for lists with names
// missing, repeated and refused, on each number of threads.
TEST_F(LoadJobTest, EveryNameIsHandedOverOnceAndProgressEndsAtTotal)
{
    WriteZip(
        "Data.zip",
        {{"Data/a.txt", "a"}, {"Data/b.bin", std::string(20000, 'b')}, {"Data/crc.txt", "corrupt", false, 0x1234u}});
    WriteFile("Data/disk.txt", "on the disk");
    const std::map<std::string, std::optional<std::string>> served = {{"Data/a.txt", "a"},
                                                                      {"Data/b.bin", std::string(20000, 'b')},
                                                                      {"Data/disk.txt", "on the disk"},
                                                                      {"Data/none.txt", std::nullopt},
                                                                      {"Data/crc.txt", std::nullopt},
                                                                      {"Data/", std::nullopt}};
    std::vector<std::string> many;
    for (std::size_t i = 0; i < 150; ++i)
    {
        auto name = served.begin();
        std::advance(name, static_cast<std::ptrdiff_t>(i * 7 % served.size()));
        many.push_back(name->first);
    }
    struct Row
    {
        std::string what;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {"none", {}},
        {"one", {"Data/a.txt"}},
        {"each once", {"Data/a.txt", "Data/b.bin", "Data/disk.txt"}},
        {"repeated", {"Data/b.bin", "Data/a.txt", "Data/b.bin", "Data/b.bin", "Data/disk.txt", "Data/a.txt"}},
        {"missing and refused", {"Data/none.txt", "Data/crc.txt", "Data/", "Data/none.txt"}},
        {"all of them, 150 names", many},
    };
    std::mutex missesMutex;
    std::map<std::string, int> misses;
    SetNotFoundHandler([&](const std::string& name) {
        const std::lock_guard<std::mutex> lock(missesMutex);
        ++misses[name];
    });
    for (const Row& row : rows)
        for (const unsigned threads : {0u, 1u, 3u, 64u})
        {
            SCOPED_TRACE(row.what + ", threads " + std::to_string(threads));
            misses.clear();
            std::map<std::string, int> expectedMisses;
            std::uint64_t expectedBytes = 0;
            for (const std::string& name : row.names)
            {
                if (served.at(name))
                    expectedBytes += served.at(name)->size();
                else
                    ++expectedMisses[name];
            }

            LoadJob job(row.names, threads);
            EXPECT_EQ(job.Total(), row.names.size());
            std::map<std::size_t, Asset> taken = PollToTheEnd(job);
            std::vector<Asset> rest = job.TakeAll();
            ASSERT_EQ(rest.size(), row.names.size());
            EXPECT_EQ(job.Finished(), job.Total());
            EXPECT_EQ(job.BytesLoaded(), expectedBytes);
            for (std::size_t i = 0; i < row.names.size(); ++i)
            {
                const auto ready = taken.find(i);
                if (ready != taken.end())
                {
                    EXPECT_FALSE(rest[i]) << "index " << i << " handed over by both";
                    EXPECT_EQ(Bytes(ready->second), served.at(row.names[i])) << "index " << i;
                }
                else
                {
                    EXPECT_EQ(Bytes(rest[i]), served.at(row.names[i])) << "index " << i;
                }
            }
            EXPECT_FALSE(job.TakeReady()) << "after TakeAll";
            for (const Asset& again : job.TakeAll())
                EXPECT_FALSE(again) << "a second TakeAll handed an asset over again";
            const std::lock_guard<std::mutex> lock(missesMutex);
            EXPECT_EQ(misses, expectedMisses);
        }
}

// Cancel at the start, midway and after the end: it returns while loads are
// under way (held at the gate), no load starts after it, those under way
// finish and can be taken, and Done() follows them.
TEST_F(LoadJobTest, CancelStartsNoLoadAndTheLoadsUnderWayFinish)
{
    ASSET_TEST_NEEDS_GATE();
    const std::vector<std::string> names = WriteLevel('c', 30);
    struct Row
    {
        std::string what;
        unsigned threads;
        std::size_t before; // loads let through before the gate shuts; all of them for "after the end"
    };
    const std::vector<Row> rows = {{"at the start, 1 thread", 1, 0},
                                   {"at the start, 3 threads", 3, 0},
                                   {"midway, 1 thread", 1, 12},
                                   {"midway, 3 threads", 3, 12},
                                   {"after the end, 3 threads", 3, 30}};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        gate.Reset();
        gate.Watch(row.before == names.size() ? std::nullopt : std::optional<std::size_t>(row.before));
        LoadJob job(names, row.threads);
        const OpenGateAtExit opener;
        const int underWay = static_cast<int>(std::min(row.threads, cores));
        if (row.before == names.size())
        {
            job.Wait();
        }
        else
        {
            ASSERT_TRUE(gate.WaitFor([&] { return gate.held == underWay; }))
                << "the job never had " << underWay << " loads under way";
            while (job.Finished() < row.before)
                std::this_thread::yield();
        }
        EXPECT_EQ(job.Finished(), row.before);
        std::size_t enteredBefore = 0;
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            enteredBefore = gate.entered;
        }

        // Cancel on another thread, so that one that waited for the loads
        // at the gate fails the row instead of hanging the test.
        auto cancel = std::async(std::launch::async, [&job] { job.Cancel(); });
        const bool returned = cancel.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(returned) << "Cancel() waited for the loads under way";
        if (row.before != names.size())
        {
            EXPECT_FALSE(job.Done()) << "done with loads under way";
        }
        gate.Open();
        cancel.wait();
        job.Wait();
        EXPECT_TRUE(job.Done());

        const std::size_t expectedFinished = std::min(names.size(), row.before + static_cast<std::size_t>(underWay));
        EXPECT_EQ(job.Finished(), expectedFinished) << "a load started after Cancel(), or one under way was dropped";
        {
            const std::lock_guard<std::mutex> lock(gate.mutex);
            EXPECT_EQ(gate.entered, enteredBefore) << "a read after Cancel() that no load under way made";
        }
        // What finished is handed over, and nothing else; loads start in the
        // order given, so the finished ones are the first.
        std::vector<Asset> assets = job.TakeAll();
        ASSERT_EQ(assets.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Bytes(assets[i]),
                      i < expectedFinished ? std::optional<std::string>(names[i] + " content") : std::nullopt)
                << "index " << i;
    }
}

// Cancel() keeps no one waiting however a loading screen ends: its own
// poll, a Cancel() racing the last loads, a job cancelled twice; every
// asset that finished is still handed over.
TEST_F(LoadJobTest, CancelRacingTheLoadsLeavesEveryFinishedAssetToTake)
{
    const std::vector<std::string> names = WriteLevel('r', 40);
    for (const unsigned threads : {1u, 3u, 64u})
        for (int round = 0; round < 10; ++round)
        {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
            LoadJob job(names, threads);
            while (job.Finished() < static_cast<std::size_t>(round) * 4)
                std::this_thread::yield();
            job.Cancel();
            job.Cancel();
            const auto settling = std::chrono::steady_clock::now();
            job.Wait();
            // Loose: the loads under way are a few files of a few bytes each.
            EXPECT_LT(std::chrono::steady_clock::now() - settling, 10s);
            const std::size_t finished = job.Finished();
            std::size_t handedOver = 0;
            while (std::optional<LoadedAsset> ready = job.TakeReady())
            {
                EXPECT_EQ(Bytes(ready->asset), names[ready->index] + " content");
                ++handedOver;
            }
            EXPECT_EQ(handedOver, finished);
            EXPECT_EQ(job.Finished(), finished) << "a load finished after Done()";
        }
}

// Two jobs and a LoadAssets at once share the pool: never more loads at once
// than each was allowed, nor than there are cores, on no more threads than
// cores; and the pool fills every core it may.
TEST_F(LoadJobTest, JobsAndLoadAssetsAtOnceStayWithinTheirThreadsAndTheCores)
{
    ASSET_TEST_NEEDS_GATE();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> a = WriteLevel('a', 40), b = WriteLevel('b', 40), c = WriteLevel('c', 40);
    struct Row
    {
        std::string what;
        unsigned a, b, c; // threads asked of each; c is LoadAssets's
    };
    const std::vector<Row> rows = {{"2, 3 and 64 threads", 2, 3, 64},
                                   {"64 threads each", 64, 64, 64},
                                   {"1 thread each", 1, 1, 1},
                                   {"a core each and LoadAssets's own count", 0, 0, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto limit = [cores](unsigned threads) {
            return static_cast<int>(threads == 0 ? cores : std::min(threads, cores));
        };
        gate.Reset();
        gate.Watch(0);
        std::optional<LoadJob> jobA, jobB;
        jobA.emplace(a, row.a);
        jobB.emplace(b, row.b);
        auto loadAssets = std::async(std::launch::async, [&] { return LoadAssets(c, row.c); });
        const OpenGateAtExit opener;
        const int full = std::min(static_cast<int>(cores), limit(row.a) + limit(row.b) + limit(row.c));
        EXPECT_TRUE(gate.WaitFor([&] { return gate.held == full; }))
            << "the pool did not fill " << full << " threads with loads";
        std::this_thread::sleep_for(50ms); // room for a load too many to show
        gate.Open();
        jobA->Wait();
        jobB->Wait();
        const std::vector<Asset> assets = loadAssets.get();
        for (std::size_t i = 0; i < c.size(); ++i)
            EXPECT_EQ(Bytes(assets[i]), c[i] + " content");
        std::vector<Asset> fromA = jobA->TakeAll(), fromB = jobB->TakeAll();
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            EXPECT_EQ(Bytes(fromA[i]), a[i] + " content");
            EXPECT_EQ(Bytes(fromB[i]), b[i] + " content");
        }

        const std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_LE(gate.most['a'], limit(row.a));
        EXPECT_LE(gate.most['b'], limit(row.b));
        EXPECT_LE(gate.most['c'], limit(row.c));
        EXPECT_LE(gate.mostAll, static_cast<int>(cores));
        EXPECT_LE(gate.threads.size(), cores) << "loads on more threads than cores";
        EXPECT_EQ(gate.entered, a.size() + b.size() + c.size());
    }
#ifdef __linux__
    // The pool's threads stay for the process, idle ones too: with this
    // thread, one a sanitizer may run and LoadAssets's caller (whose task
    // the system may list for a moment after it was joined), no more than
    // the cores and three.
    std::size_t tasks = 0;
    for ([[maybe_unused]] const fs::directory_entry& task : fs::directory_iterator("/proc/self/task"))
        ++tasks;
    EXPECT_LE(tasks, cores + 3) << "threads in the process";
#endif
}

// A job queued behind another that holds every thread the pool has (its
// reads at the gate) has nothing under way: cancelled, it is done at once,
// a Wait() on another thread returns, and it is destroyed without waiting;
// the other job goes on, whole.
TEST_F(LoadJobTest, AJobQueuedBehindAnotherIsCancelledAtOnce)
{
    ASSET_TEST_NEEDS_GATE();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> first = WriteLevel('f', 2 * cores), queued = WriteLevel('q', 10);
    gate.Watch(0);
    LoadJob holding(first, 64);
    std::optional<LoadJob> behind;
    const OpenGateAtExit opener;
    ASSERT_TRUE(gate.WaitFor([&] { return gate.held == static_cast<int>(cores); }));
    // Started once every thread is held: jobs take turns, so one started
    // beside the first would have had loads under way.
    behind.emplace(queued, 2);
    auto waiter = std::async(std::launch::async, [&behind] { behind->Wait(); });
    EXPECT_FALSE(behind->Done());
    std::this_thread::sleep_for(50ms); // for the waiter to be waiting, most times
    behind->Cancel();
    EXPECT_TRUE(behind->Done()) << "not done, with no load under way";
    EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready) << "a Wait() on another thread was not woken";
    auto destroy = std::async(std::launch::async, [&behind] { behind.reset(); });
    EXPECT_EQ(destroy.wait_for(10s), std::future_status::ready) << "the destructor waited for another job's loads";
    gate.Open();
    waiter.get();
    destroy.get();
    const std::vector<Asset> assets = holding.TakeAll();
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(Bytes(assets[i]), first[i] + " content");
    const std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.most['q'], 0) << "a load of the cancelled job ran";
}

// A game's updater holds ResourceMutex while it replaces Data.zip; a job
// under way decides nothing meanwhile, so no asset is missing or half one
// version, and its progress can be polled and taken with the lock held.
TEST_F(LoadJobTest, AnUpdaterHoldingTheLockWhileAJobRuns)
{
    const std::string versionA(30000, 'a'), versionB = std::string(50000, 'b') + "end";
    WriteZip("Data.zip", {{"Data/level.bin", versionA}});
    const std::vector<std::string> names(300, "Data/level.bin");
    testing::internal::CaptureStdout();
    LoadJob job(names, 4);
    std::size_t wrong = 0, taken = 0;
    for (int i = 0; !job.Done(); ++i)
    {
        std::this_thread::yield(); // the loads' turn at the lock
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        fs::rename("Data.zip", "old-" + std::to_string(i) + ".zip");
        WriteZip("Data.zip", {{"Data/level.bin", i % 2 ? versionA : versionB}});
        // The job's members never wait for the lock the updater holds.
        static_cast<void>(job.Finished());
        static_cast<void>(job.BytesLoaded());
        if (std::optional<LoadedAsset> ready = job.TakeReady())
        {
            const std::optional<std::string> got = Bytes(ready->asset);
            wrong += !got || (*got != versionA && *got != versionB);
            ++taken;
        }
    }
    for (const Asset& asset : job.TakeAll())
    {
        if (!asset)
            continue;
        wrong += Bytes(asset) != versionA && Bytes(asset) != versionB;
        ++taken;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(taken, names.size());
    EXPECT_EQ(wrong, 0u);

    // Cancelled and destroyed while the updater holds the lock: the loads
    // waiting for it are under way, so the destructor waits for the updater.
    std::unique_lock<std::mutex> updater(ResourceMutex);
    std::optional<LoadJob> held;
    held.emplace(names, 3);
    held->Cancel();
    EXPECT_FALSE(held->TakeReady()) << "an asset decided while the updater held the lock";
    const bool underWay = !held->Done();
    auto destroy = std::async(std::launch::async, [&held] { held.reset(); });
    if (underWay)
    {
        EXPECT_EQ(destroy.wait_for(50ms), std::future_status::timeout) << "destroyed with loads waiting for the lock";
    }
    updater.unlock();
    destroy.get();
}

// A job destroyed while it loads cancels, waits for the loads under way (held
// at the gate) and starts none after; and jobs destroyed at any moment, with
// nothing taken, leave nothing behind (the sanitizers watch).
TEST_F(LoadJobTest, AJobDestroyedWhileLoading)
{
    const std::vector<std::string> names = WriteLevel('d', 30);
    for (const unsigned threads : {1u, 3u, 64u})
        for (int round = 0; round < 20; ++round)
        {
            std::optional<LoadJob> job;
            job.emplace(names, threads);
            while (job->Finished() < static_cast<std::size_t>(round))
                std::this_thread::yield();
            if (round % 2)
                static_cast<void>(job->TakeReady());
            job.reset();
        }

    ASSET_TEST_NEEDS_GATE();
    gate.Watch(0);
    std::optional<LoadJob> job;
    job.emplace(names, 3);
    const OpenGateAtExit opener;
    const int underWay = static_cast<int>(std::min(3u, std::max(1u, std::thread::hardware_concurrency())));
    ASSERT_TRUE(gate.WaitFor([&] { return gate.held == underWay; }));
    auto destroy = std::async(std::launch::async, [&job] { job.reset(); });
    EXPECT_EQ(destroy.wait_for(50ms), std::future_status::timeout) << "destroyed before the loads under way finished";
    gate.Open();
    EXPECT_EQ(destroy.wait_for(30s), std::future_status::ready);
    destroy.get();
    const std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.entered, static_cast<std::size_t>(underWay)) << "a load started after the destructor cancelled";
    EXPECT_EQ(gate.insideAll, 0) << "a read still under way after the destructor returned";
}

#ifdef ASSET_TEST_ADDRESS_SPACE_LIMIT
// In a child process: a LoadJob of `names` in an address space too small for
// the largest; exits 0 when std::bad_alloc came out once, by Wait() or by
// TakeAll(), and the assets that loaded could still be taken.
[[noreturn]] void LoadJobInASmallAddressSpace(const std::vector<std::string>& names, bool byTakeAll)
{
    // What is mapped now, and 384 MiB more for the pool's stacks, its
    // threads' malloc arenas and the small loads: less than the big asset.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(384) << 20);
    const rlimit limit{room, room};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
    {
        std::fputs("no address-space limit set\n", stderr);
        std::_Exit(3);
    }
    LoadJob job(names, 4);
    int thrown = 0;
    for (int call = 0; call < 3; ++call)
    {
        try
        {
            if (byTakeAll)
                static_cast<void>(job.TakeAll());
            else
                job.Wait();
        }
        catch (const std::bad_alloc&)
        {
            ++thrown;
        }
        catch (...)
        {
            std::fputs("another exception came out\n", stderr);
            std::_Exit(2);
        }
    }
    if (thrown != 1)
    {
        std::fprintf(stderr, "std::bad_alloc came out %d times\n", thrown);
        std::_Exit(1);
    }
    if (!job.Done())
    {
        std::fputs("not done after the exception\n", stderr);
        std::_Exit(4);
    }
    // The first name starts before any other, and a load under way
    // finishes: the small asset it is can be taken.
    if (!byTakeAll)
    {
        const std::vector<Asset> assets = job.TakeAll();
        if (assets.size() != names.size() || !assets[0] || Bytes(assets[0]) != "small")
        {
            std::fputs("the assets loaded before the exception were lost\n", stderr);
            std::_Exit(5);
        }
    }
    std::fputs("std::bad_alloc came out once\n", stderr);
    std::_Exit(0);
}
#endif

// Memory running out in a load stops the job and comes out of Wait() or
// TakeAll() once: in a child process whose address space is too small for
// one asset (a sparse file of 512 MiB, among small ones).
TEST_F(LoadJobTest, MemoryRunningOutComesOutOnce)
{
#if !defined(__linux__)
    GTEST_SKIP() << "the address-space limit is set with Linux's setrlimit";
#elif defined(ASSET_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's operator new reports an allocation the system refuses and aborts: it never "
                    "throws std::bad_alloc";
#else
    // The child runs this test alone in a new process: a forked one would
    // have the pool's bookkeeping without its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uintmax_t Big = std::uintmax_t(512) << 20;
    WriteFile("Data/big.bin", "");
    fs::resize_file("Data/big.bin", Big);
    WriteZip("Data.zip", {{"Data/small.txt", "small"}});
    const std::vector<std::string> names = {"Data/small.txt", "Data/big.bin", "Data/small.txt", "Data/big.bin",
                                            "Data/small.txt", "Data/big.bin", "Data/small.txt", "Data/small.txt"};
    for (const bool byTakeAll : {false, true})
    {
        SCOPED_TRACE(byTakeAll ? "TakeAll" : "Wait");
        EXPECT_EXIT(LoadJobInASmallAddressSpace(names, byTakeAll), testing::ExitedWithCode(0),
                    "std::bad_alloc came out once");
    }
#endif
}
} // namespace
