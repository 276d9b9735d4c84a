// The game's handlers: every place that found a name and refused it told, on
// every route, after the lock, in order, each once; the two handlers never
// called at once, from any number of loading threads; and what LoadAssets
// passes on when memory runs out.
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "Refusal.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

// Under a sanitizer, operator new reports an allocation the system refuses
// and aborts: it never throws std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ASSET_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ASSET_TEST_SANITIZED 1
#endif
#endif
#if defined(__linux__) && !defined(ASSET_TEST_SANITIZED)
#define ASSET_TEST_ADDRESS_SPACE_LIMIT 1
#endif

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
// The whole-asset limit every test here runs with, so that an entry above it
// is small.
constexpr std::uint64_t WholeAssetBytes = 4096;

std::string LargeContent()
{
    return std::string(WholeAssetBytes + 1, 'L');
}

// Each test starts and ends with nothing mounted, no handler, the working
// directory searched and the default asset limits; it runs with a small
// whole-asset limit.
class ConcurrentRefusal : public testing::Test
{
protected:
    void SetUp() override
    {
        ArchivePath = "Data.zip";
        AssetLimits limits;
        limits.wholeAssetBytes = WholeAssetBytes;
        SetAssetLimits(limits);
    }
    void TearDown() override
    {
        SetAssetLimits({});
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        ArchivePath = "Data.zip";
        SetWorkingDirectorySearched(true);
        SetNotFoundHandler({});
        SetRefusalHandler({});
    }

    ScratchDir scratch;
};

std::string Refused(const std::string& name, const std::string& place, const std::string& stored, Refusal refusal,
                    std::uint32_t detail = 0)
{
    return "refused " + name + " in " + place + " as " + stored + ": " + DescribeRefusal(refusal, detail);
}

std::string Told(const RefusedAsset& asset)
{
    return Refused(asset.name, asset.place, asset.storedName, asset.refusal, asset.detail);
}

std::string Missed(const std::string& name)
{
    return "missed " + name;
}

// Whether ResourceMutex is free, asked from another thread: trying a mutex
// the caller holds is undefined.
bool LockFree()
{
    return std::async(std::launch::async,
                      [] { return std::unique_lock<std::mutex>(ResourceMutex, std::try_to_lock).owns_lock(); })
        .get();
}

// Both handlers, into one list in the order called, each call checking that
// the lock is free.
struct Recorder
{
    std::vector<std::string> events;
    int locked = 0;

    void Install()
    {
        SetRefusalHandler([this](const RefusedAsset& asset) {
            events.push_back(Told(asset));
            locked += !LockFree();
        });
        SetNotFoundHandler([this](const std::string& name) {
            events.push_back(Missed(name));
            locked += !LockFree();
        });
    }
};

// A route to an asset: the bytes it serves, null when it serves none; a
// stream's bytes as read, "<read fails>" when a Read fails.
struct Route
{
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> load;
    bool whole; // else a stream, which finds a CRC fault only as it reads and has no asset limits
};

std::optional<std::string> Bytes(const Asset& asset)
{
    if (!asset)
        return std::nullopt;
    return std::string(asset.bytes.get(), asset.size);
}

std::vector<Route> Routes()
{
    return {
        {"OpenFile",
         [](const std::string& name) -> std::optional<std::string> {
             std::size_t size = 0;
             const std::unique_ptr<char[]> data(OpenFile(name, size));
             if (!data)
                 return std::nullopt;
             return std::string(data.get(), size);
         },
         true},
        {"FileData",
         [](const std::string& name) -> std::optional<std::string> {
             const FileData data(name);
             if (!data.GetData())
                 return std::nullopt;
             return std::string(data.GetData(), data.GetSize());
         },
         true},
        {"LoadAsset", [](const std::string& name) { return Bytes(LoadAsset(name)); }, true},
        {"LoadAssets",
         [](const std::string& name) {
             std::vector<Asset> assets = LoadAssets({name}, 4);
             return Bytes(assets.at(0));
         },
         true},
        {"AssetStream",
         [](const std::string& name) -> std::optional<std::string> {
             AssetStream stream;
             if (!stream.Open(name))
                 return std::nullopt;
             std::string bytes;
             char buffer[4096];
             for (std::int64_t got; (got = stream.Read(buffer, sizeof buffer)) != 0;)
             {
                 if (got < 0)
                     return "<read fails>";
                 bytes.append(buffer, static_cast<std::size_t>(got));
             }
             return bytes;
         },
         false},
    };
}

// An entry in a method the loader does not read (98, PPMd).
RawEntry InMethod98(const std::string& name)
{
    RawEntry entry{name, "patch, PPMd", 98};
    entry.data = "not really PPMd";
    return entry;
}

// The search path every row of the table looks up through: the working
// directory, the mod folder, the patch archive, then Data.zip.
void WritePlaces()
{
    WriteFile("Data/cwd.txt/inside", "a directory of the name");
    WriteFile("mod/Data/dir.png/inside", "a directory of the name");
    WriteFile("mod/Data/both.txt/inside", "a directory of the name");
    WriteFile("outside.txt", "outside the mod");
#ifndef _WIN32
    ASSERT_EQ(mkfifo("mod/Data/pipe.bin", 0600), 0);
    fs::create_symlink("../../outside.txt", "mod/Data/out.txt");
#endif
    RawArchive patch;
    patch.entries = {{"Data/crc.txt", "patch crc, corrupt", 0},
                     {"DATA/Stored.TXT", "patch stored, corrupt", 0},
                     InMethod98("Data/method.txt"),
                     {"Data/local.txt", "patch local"},
                     InMethod98("Data/both.txt"),
                     InMethod98("Data/lost.txt"),
                     {"Data/large.txt", LargeContent()}};
    patch.entries[0].crc = 0x1234u;
    patch.entries[1].crc = 0x1234u;
    patch.entries[3].localName = "Data/LOCAL.txt";
    WriteFile("patch.zip", BuildZip(patch));
    std::vector<ZipEntry> base;
    for (const char* name :
         {"Data/crc.txt", "Data/stored.txt", "Data/method.txt", "Data/local.txt", "Data/large.txt", "Data/dir.png",
          "Data/both.txt", "Data/cwd.txt", "Data/good.txt", "Data/pipe.bin", "Data/out.txt"})
        base.push_back({name, std::string("base ") + name});
    WriteZip("Data.zip", base);
    ASSERT_TRUE(Mount("patch.zip"));
    ASSERT_TRUE(Mount("mod")); // before the patch
}

// What the handlers are told, in order, and what is served.
struct Expected
{
    std::vector<std::string> events;
    std::optional<std::string> served;
};

struct RefusalRow
{
    std::string name;
    Expected whole;
    // Where a stream differs: it opens an entry whose CRC fails, to fail as
    // it reads, and one above the asset limits, to serve it.
    std::optional<Expected> streamed = std::nullopt;
};

std::vector<RefusalRow> RefusalRows()
{
    std::vector<RefusalRow> rows = {
        {"Data/crc.txt",
         {{Refused("Data/crc.txt", "patch.zip", "Data/crc.txt", Refusal::CrcMismatch)}, "base Data/crc.txt"},
         Expected{{}, "<read fails>"}},
        {"data/STORED.txt",
         {{Refused("data/STORED.txt", "patch.zip", "DATA/Stored.TXT", Refusal::CrcMismatch)}, "base Data/stored.txt"},
         Expected{{}, "<read fails>"}},
        {"Data/method.txt",
         {{Refused("Data/method.txt", "patch.zip", "Data/method.txt", Refusal::UnsupportedMethod, 98)},
          "base Data/method.txt"}},
        {"Data/local.txt",
         {{Refused("Data/local.txt", "patch.zip", "Data/local.txt", Refusal::LocalNameDiffers)},
          "base Data/local.txt"}},
        {"Data/large.txt",
         {{Refused("Data/large.txt", "patch.zip", "Data/large.txt", Refusal::AboveWholeAssetLimit)},
          "base Data/large.txt"},
         Expected{{}, LargeContent()}},
        {"Data/dir.png", {{Refused("Data/dir.png", "mod", "Data/dir.png", Refusal::Directory)}, "base Data/dir.png"}},
        {"Data/cwd.txt", {{Refused("Data/cwd.txt", ".", "Data/cwd.txt", Refusal::Directory)}, "base Data/cwd.txt"}},
        {"Data/both.txt",
         {{Refused("Data/both.txt", "mod", "Data/both.txt", Refusal::Directory),
           Refused("Data/both.txt", "patch.zip", "Data/both.txt", Refusal::UnsupportedMethod, 98)},
          "base Data/both.txt"}},
        {"Data/lost.txt",
         {{Refused("Data/lost.txt", "patch.zip", "Data/lost.txt", Refusal::UnsupportedMethod, 98),
           Missed("Data/lost.txt")},
          std::nullopt}},
        // Not there anywhere but in the base, or nowhere: nothing refused.
        {"Data/good.txt", {{}, "base Data/good.txt"}},
        {"Data/none.txt", {{Missed("Data/none.txt")}, std::nullopt}},
        {"/Data/none.txt", {{Missed("/Data/none.txt")}, std::nullopt}}, // leaves the mod by its text
        {"Data//none.txt", {{Missed("Data//none.txt")}, std::nullopt}}, // an empty segment: no archive holds it
    };
#ifndef _WIN32
    rows.push_back(
        {"Data/pipe.bin", {{Refused("Data/pipe.bin", "mod", "Data/pipe.bin", Refusal::Fifo)}, "base Data/pipe.bin"}});
    rows.push_back(
        {"Data/out.txt",
         {{Refused("Data/out.txt", "mod", "Data/out.txt", Refusal::LinkLeavesFolder)}, "base Data/out.txt"}});
#endif
    return rows;
}

// Every route tells each refusal of a place that found the name, once, in
// search order and before the miss, with the lock free, and serves what
// comes after; what is not there is not told.
TEST_F(ConcurrentRefusal, EveryRouteTellsEachRefusalOnceInOrder)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaces());
    Recorder recorder;
    recorder.Install();
    for (const Route& route : Routes())
        for (const RefusalRow& row : RefusalRows())
        {
            SCOPED_TRACE(std::string(route.name) + " " + row.name);
            recorder.events.clear();
            recorder.locked = 0;
            testing::internal::CaptureStdout();
            const std::optional<std::string> served = route.load(row.name);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            const Expected& expected = !route.whole && row.streamed ? *row.streamed : row.whole;
            EXPECT_EQ(served, expected.served);
            EXPECT_EQ(recorder.events, expected.events);
            EXPECT_EQ(recorder.locked, 0) << "a handler called under ResourceMutex";
        }
}

// The reports name places and refusals themselves: they call no handler.
TEST_F(ConcurrentRefusal, TheReportsCallNoHandler)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaces());
    Recorder recorder;
    recorder.Install();
    for (const RefusalRow& row : RefusalRows())
    {
        SCOPED_TRACE(row.name);
        static_cast<void>(FindAsset(row.name));
        static_cast<void>(ExplainLookup(row.name));
        static_cast<void>(ListAssets("Data"));
    }
    EXPECT_EQ(recorder.events, std::vector<std::string>());
}

// Without a refusal handler nothing is told or printed for a refusal, and a
// miss still prints its one line.
TEST_F(ConcurrentRefusal, WithoutAHandlerARefusalIsQuiet)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaces());
    const Lookup refused = LookUp("Data/method.txt");
    EXPECT_EQ(refused.bytes, "base Data/method.txt");
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(LookUp("Data/lost.txt").output, "Can't open file: Data/lost.txt\n");
}

// A refusal LoadAsset finds after the lock (the local header's, read with the
// data) is told before it decides again: a handler that renames a new base
// in gets it served. OpenFile decides under one lock and tells after it.
TEST_F(ConcurrentRefusal, LoadAssetTellsARefusalBeforeItDecidesAgain)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaces());
    int swaps = 0;
    SetRefusalHandler([&](const RefusedAsset&) {
        WriteZip("new.zip", {{"Data/local.txt", "new base"}});
        fs::rename("Data.zip", "old-" + std::to_string(swaps) + ".zip");
        fs::rename("new.zip", "Data.zip");
        ++swaps;
    });
    EXPECT_EQ(Bytes(LoadAsset("Data/local.txt")), "new base");
    WriteZip("Data.zip", {{"Data/local.txt", "base again"}});
    const Lookup opened = LookUp("Data/local.txt");
    EXPECT_EQ(opened.bytes, "base again");
    EXPECT_EQ(swaps, 2);
}

// 64 names refused, missed or both, on 8 threads: handlers that keep no lock
// of their own are never inside at once, and each event comes once, a
// name's refusal before its miss.
TEST_F(ConcurrentRefusal, HandlersAreNeverCalledConcurrently)
{
    RawArchive patch;
    std::vector<ZipEntry> base;
    std::vector<std::string> names;
    // By i % 4: 0 and 1 refused by the patch (a CRC) and served by the base,
    // 2 refused and missed, 3 missed.
    for (int i = 0; i < 64; ++i)
    {
        const std::string name = "Data/" + std::to_string(i) + ".bin";
        names.push_back(name);
        if (i % 4 == 3)
            continue;
        patch.entries.push_back({name, "patch " + name, 0});
        patch.entries.back().crc = 0x1234u;
        if (i % 4 < 2)
            base.push_back({name, "base " + name});
    }
    WriteFile("patch.zip", BuildZip(patch));
    WriteZip("Data.zip", base);
    ASSERT_TRUE(Mount("patch.zip"));

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::string> events; // no lock: the handlers are called one at a time
    const auto enter = [&](std::string event) {
        overlaps += inside++ != 0;
        events.push_back(std::move(event));
        for (int spin = 0; spin < 100; ++spin)
            std::this_thread::yield(); // long enough for a concurrent call to show
        --inside;
    };
    SetRefusalHandler([&](const RefusedAsset& asset) { enter(Told(asset)); });
    SetNotFoundHandler([&](const std::string& name) { enter(Missed(name)); });

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        events.clear();
        const std::vector<Asset> assets = LoadAssets(names, 8);
        EXPECT_EQ(overlaps, 0);
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            SCOPED_TRACE(names[i]);
            const std::string refused = Refused(names[i], "patch.zip", names[i], Refusal::CrcMismatch);
            const auto at = [&](const std::string& event) {
                std::vector<std::size_t> found;
                for (std::size_t e = 0; e < events.size(); ++e)
                    if (events[e] == event)
                        found.push_back(e);
                return found;
            };
            const std::vector<std::size_t> refusals = at(refused), misses = at(Missed(names[i]));
            EXPECT_EQ(refusals.size(), i % 4 == 3 ? 0u : 1u);
            EXPECT_EQ(misses.size(), i % 4 == 2 || i % 4 == 3 ? 1u : 0u);
            if (refusals.size() == 1 && misses.size() == 1)
            {
                EXPECT_LT(refusals[0], misses[0]);
            }
            EXPECT_EQ(Bytes(assets[i]), i % 4 < 2 ? std::optional<std::string>("base " + names[i]) : std::nullopt);
        }
        EXPECT_EQ(events.size(), 48u + 32u); // refusals, misses
    }
}

// Handlers that look names up themselves, by every route, on loading
// threads: no deadlock, and the events of their own lookups are told too,
// each once.
TEST_F(ConcurrentRefusal, AHandlerThatLooksNamesUpItselfDoesNotDeadlock)
{
    ASSERT_NO_FATAL_FAILURE(WritePlaces());
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> nested{0};
    std::vector<std::string> events;
    thread_local int depth = 0;
    const auto lookUpAgain = [&] {
        if (depth > 0)
            return;
        ++depth;
        std::size_t size = 0;
        delete[] OpenFile("Data/lost.txt", size);
        static_cast<void>(LoadAsset("Data/method.txt"));
        static_cast<void>(LoadAssets({"Data/none.txt", "Data/crc.txt", "Data/lost.txt"}, 8));
        static_cast<void>(AssetStream("Data/none.txt").IsOpen());
        static_cast<void>(FindAsset("Data/crc.txt"));
        --depth;
    };
    // Recursion counts as one call inside: a nested call is on this thread.
    const auto enter = [&](std::string event) {
        if (depth == 0)
            overlaps += inside++ != 0;
        else
            ++nested;
        events.push_back(std::move(event));
        lookUpAgain();
        if (depth == 0)
            --inside;
    };
    SetRefusalHandler([&](const RefusedAsset& asset) { enter(Told(asset)); });
    SetNotFoundHandler([&](const std::string& name) { enter(Missed(name)); });

    const std::vector<std::string> names(16, "Data/lost.txt");
    static_cast<void>(LoadAssets(names, 8)); // would hang on a deadlock
    EXPECT_EQ(overlaps, 0);
    // Each of the 32 outer events (a refusal and a miss a load) looks up
    // again, with 8 events of its own: OpenFile's refusal and miss,
    // LoadAsset's refusal, the pool's miss, refusal, and refusal and miss,
    // the stream's miss.
    EXPECT_EQ(nested, 32 * 8);
    EXPECT_EQ(events.size(), 32u * 9u);
}

#ifdef ASSET_TEST_ADDRESS_SPACE_LIMIT
// In a child process: LoadAssets of `names` in an address space too small for
// the largest; exits 0 when std::bad_alloc came out of it once.
[[noreturn]] void LoadInASmallAddressSpace(const std::vector<std::string>& names)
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
    try
    {
        static_cast<void>(LoadAssets(names, 4));
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("std::bad_alloc came out once\n", stderr);
        std::_Exit(0);
    }
    catch (...)
    {
        std::fputs("another exception came out\n", stderr);
        std::_Exit(2);
    }
    std::fputs("LoadAssets returned: memory running out was swallowed\n", stderr);
    std::_Exit(1);
}
#endif

// LoadAssets hands memory running out to its caller once, whatever the
// other threads do: in a child process whose address space is too small for
// one asset (a sparse file of 512 MiB, three times among small ones, on 4
// threads), std::bad_alloc comes out, not a load missed nor a terminate.
TEST_F(ConcurrentRefusal, LoadAssetsRethrowsMemoryRunningOut)
{
#if !defined(__linux__)
    GTEST_SKIP() << "the address-space limit is set with Linux's setrlimit";
#elif defined(ASSET_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's operator new reports an allocation the system refuses and aborts: it never "
                    "throws std::bad_alloc";
#else
    // The child runs this test alone in a new process: a forked one would
    // have the pool's bookkeeping without its threads, and wait for them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uintmax_t Big = std::uintmax_t(512) << 20;
    WriteFile("Data/big.bin", "");
    fs::resize_file("Data/big.bin", Big);
    WriteZip("Data.zip", {{"Data/small.txt", "small"}});
    const std::vector<std::string> names = {"Data/small.txt", "Data/big.bin", "Data/small.txt", "Data/big.bin",
                                            "Data/small.txt", "Data/big.bin", "Data/small.txt", "Data/small.txt"};
    EXPECT_EXIT(LoadInASmallAddressSpace(names), testing::ExitedWithCode(0), "std::bad_alloc came out once");
#endif
}
} // namespace
