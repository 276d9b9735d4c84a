// Calls as a game makes them: the contenders of each case called in
// alternation, one call at a time in a fresh random order every round, with
// some of the game's own allocations between calls (a few blocks of 64 KiB to
// 1 MiB, written to, a ring of them kept alive). Only the calls are timed;
// medians over the rounds are written as JSON to the file named on the
// command line.
#include "Churn.hpp"
#include "Contenders.hpp"
#include "SearchPath.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace assetloader;

namespace
{
// One way of doing a case's work. The cases below fill it by position, so the bare {} after each
// read lambda is the still empty sample list, and a new or moved field would shift every
// initializer.
struct Contender
{
    std::string name;
    // The timed call. Returning false ends the whole run with exit code 1, so a contender that
    // looks up a missing name must return true for the expected miss.
    std::function<bool()> read;
    // Gains one sample for each round its case takes part in; the JSON gets only the median.
    std::vector<double> microseconds;
    // Untimed, right before and after the call (the mounts a lookup runs under).
    std::function<void()> before = [] {};
    // Runs after the clock has stopped and before the result is checked, so what before() set up
    // is undone even when the read failed.
    std::function<void()> after = [] {};
};

// A group of contenders measured against each other; they are shuffled only among themselves, and
// the cases keep their order within a round.
struct Case
{
    // Serves as both the JSON key and the text that command-line prefixes are matched against.
    std::string name;
    // Every count used below is odd, so the sorted samples have one middle value: the fourth
    // smallest of 7, for example. Larger work gets fewer rounds.
    int rounds;
    std::vector<Contender> contenders;
};
} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks wrong usage; failures later in the run return 1.
    if (argc < 2)
    {
        std::cerr
            << "usage: interleaved_benchmark RESULTS.json [CASE...]\n"
               "  CASE: run only the cases whose names begin so (lookup, disk/1024, stored, inflate/256MiB, ...)\n";
        return 2;
    }
    // With only the results file given, both pointers meet and the list is empty, which the two
    // filters below take as "run everything".
    const std::vector<std::string> only(argv + 2, argv + argc);
    // Plain prefix match: "inflate" picks inflate/64MiB and inflate/256MiB alike. A prefix longer
    // than the name never matches, since compare() then sees strings of different lengths.
    const auto wanted = [&only](const std::string& name) {
        return only.empty() || std::any_of(only.begin(), only.end(), [&name](const std::string& prefix) {
                   return name.compare(0, prefix.size(), prefix) == 0;
               });
    };
    // Whether some case of a group ("searchpath") may be wanted: its fixtures
    // are made only then.
    const auto groupWanted = [&only](const std::string& group) {
        return only.empty() || std::any_of(only.begin(), only.end(), [&group](const std::string& prefix) {
                   return prefix.compare(0, group.size(), group) == 0 || group.compare(0, prefix.size(), prefix) == 0;
               });
    };
    const Fixtures& files = Files();
    // The lookup lambdas hold this object by reference, so it has to live until the timing loop is
    // over.
    const PhysFsMounts physfs;

    std::vector<Case> cases;
    for (int count : EntryCounts)
    {
        // The lambdas capture this reference and run long after the loop body has ended. That
        // works because they refer to the string inside the fixture, not to the local name; count,
        // a true loop variable, has to be captured by value.
        const std::string& archive = files.lookupArchives.at(count);
        // The last contender is given no entry name, so its time can be set against the full stock
        // minizip read above it.
        cases.push_back({"lookup/" + std::to_string(count),
                         count >= 50000 ? 21 : 41,
                         {{"OpenFile", [&archive] { return ReadWithOpenFile(archive, LastEntry); }, {}},
                          {"PhysicsFS", [&physfs, count] { return physfs.Read(count, LastEntry); }, {}},
                          {"stock minizip", [&archive] { return ReadWithStockMinizip(archive, LastEntry); }, {}},
                          {"stock minizip unzOpen", [&archive] { return OpenWithStockMinizip(archive); }, {}}}});
    }
    for (std::size_t size : DiskSizes)
    {
        const std::string& path = files.diskFiles.at(size);
        cases.push_back({"disk/" + std::to_string(size),
                         size >= 64 * MiB ? 15 : 41,
                         {{"OpenFile", [&path] { return ReadWithOpenFile("", path); }, {}},
                          {"fopen/fread", [&path] { return ReadWithFread(path); }, {}}}});
    }
    if (wanted("stored/64MiB"))
    {
        const std::string& stored = StoredArchive();
        // The loose contenders read the 64 MiB file of the disk cases, so DiskSizes and this key
        // have to stay in step: at() throws when the key is absent.
        cases.push_back(
            {"stored/64MiB",
             15,
             {{"OpenFile", [&stored] { return ReadWithOpenFile(stored, StoredEntry); }, {}},
              {"OpenFile, loose", [&files] { return ReadWithOpenFile("", files.diskFiles.at(64 * MiB)); }, {}},
              {"OpenFile, loose, then its CRC-32",
               [&files] { return ReadLooseThenCrc(files.diskFiles.at(64 * MiB)); },
               {}}}});
    }
    // Needs no guard, as it uses only the fixtures already made for the lookup and disk cases. The
    // zlib contender gets the compressed bytes from memory and never names the archive.
    cases.push_back({"inflate/64MiB",
                     15,
                     {{"OpenFile", [&files] { return ReadWithOpenFile(files.bigArchive, BigEntry); }, {}},
                      {"zlib inflate + CRC-32",
                       [&files] { return InflateWithZlib(files.bigEntryData, files.bigEntrySize); },
                       {}}}});
    // The huge fixture is requested only here, so a run limited to other cases doesn't ask for it.
    if (wanted("inflate/256MiB"))
    {
        const HugeFixture& huge = Huge();
        cases.push_back(
            {"inflate/256MiB",
             7,
             {{"OpenFile", [&huge] { return ReadWithOpenFile(huge.archive, HugeEntry); }, {}},
              {"zlib inflate + CRC-32", [&huge] { return InflateWithZlib(huge.entryData, huge.entrySize); }, {}}}});
    }
    if (groupWanted("searchpath"))
    {
        const SearchPathFixture& sp = SearchPathFiles();
        // Done once, outside any timing, unlike the patches of the under- cases, which are mounted
        // and unmounted around every call.
        MountListedInPhysFs(sp);
        cases.push_back({"searchpath/level",
                         15,
                         {{"OpenFile", [&sp] { return LoadLevelWithLoader(sp); }, {}},
                          {"PhysicsFS", [&sp] { return LoadLevelWithPhysFs(sp); }, {}}}});
        // Each contender mounts its patches just before its call and unmounts the same number just
        // after, so the next call, whichever the shuffle picks, doesn't run under them. patches is
        // copied into the lambdas because they outlive the loop.
        for (int patches : PatchCounts)
            cases.push_back({"searchpath/under-" + std::to_string(patches),
                             41,
                             {{"OpenFile",
                               [&sp] { return ReadServedWithLoader(sp); },
                               {},
                               [&sp, patches] { MountPatches(sp, patches); },
                               [&sp, patches] { UnmountPatches(sp, patches); }},
                              {"PhysicsFS",
                               [&sp] { return ReadServedWithPhysFs(sp); },
                               {},
                               [&sp, patches] { MountPatchesInPhysFs(sp, patches); },
                               [&sp, patches] { UnmountPatchesInPhysFs(sp, patches); }}}});
        cases.push_back({"searchpath/list",
                         41,
                         {{"ListAssets", [&sp] { return ListWithLoader(sp); }, {}},
                          {"PHYSFS_enumerateFiles", [&sp] { return ListWithPhysFs(sp); }, {}}}});
    }
    if (groupWanted("folder"))
    {
        const FolderFixture& folder = FolderFiles();
        // Builds a contender whose folder is mounted only around its own call, so the other cases
        // run without it.
        const auto through = [&folder](const std::string& name) {
            // name is copied into the read lambda, so the contender doesn't depend on the
            // argument's lifetime.
            return Contender{"OpenFile, " + name,
                             [&folder, name] { return ReadThroughFolder(folder, name); },
                             {},
                             [&folder] { MountFolder(folder); },
                             [&folder] { UnmountFolder(folder); }};
        };
        // The three differ only in the name asked for. The missing one must also return true from
        // ReadThroughFolder, or the run would stop there.
        cases.push_back(
            {"folder/lookup", 41, {through(folder.spelled), through(folder.otherCase), through(folder.missing)}});
    }
    // Not for "index/forged" alone: these fixtures take half a minute to make.
    if (groupWanted("index/lookup") || groupWanted("index/miss") || groupWanted("index/under"))
    {
        const IndexFixture& indexed = IndexFiles();
        MountIndexedInPhysFs(indexed);
        for (int count : IndexedCounts)
        {
            const std::string& archive = indexed.packed.at(count);
            // Starts with OpenFile alone; the other contenders are added below only for the counts
            // they apply to.
            Case lookup{"index/lookup/" + std::to_string(count),
                        41,
                        {{"OpenFile", [&archive] { return ReadWithOpenFile(archive, LastEntry); }, {}}}};
            // Above PhysFsMostEntries the case has no PhysicsFS contender, so its JSON object
            // simply lacks that key.
            if (count <= PhysFsMostEntries)
                lookup.contenders.push_back({"PhysicsFS", [count] { return ReadPackedWithPhysFs(count); }, {}});
            // The decoders alone take no entry count, so they are timed in one case rather than
            // repeated in each.
            if (count == 10)
            {
                lookup.contenders.push_back({"libdeflate inflate + CRC-32 alone",
                                             [&indexed] { return InflateLastWithLibdeflate(indexed); },
                                             {}});
#ifdef ASSET_BENCH_ISAL
                // Present only in builds that define ASSET_BENCH_ISAL, so the set of JSON keys
                // depends on the build.
                lookup.contenders.push_back(
                    {"ISA-L inflate + CRC-32 alone", [&indexed] { return InflateLastWithIsal(indexed); }, {}});
#endif
            }
            // Moved to spare copying the contenders; lookup isn't used again in this iteration.
            cases.push_back(std::move(lookup));
        }
        // The first three vary the entry count of a packed archive; the last has 100,000 entries
        // like the second, so those two compare the kinds of archive at equal size.
        cases.push_back(
            {"index/miss",
             41,
             {{"packed, 10 entries", [&indexed] { return MissWithLoader(indexed.packed.at(10)); }, {}},
              {"packed, 100,000 entries", [&indexed] { return MissWithLoader(indexed.packed.at(100000)); }, {}},
              {"packed, 1,000,000 entries", [&indexed] { return MissWithLoader(indexed.packed.at(1000000)); }, {}},
              {"scanned, 100,000 entries", [&indexed] { return MissWithLoader(indexed.scanned); }, {}}}});
        // Only OpenFile mounts the patches, and it unmounts them afterwards, since the floor may
        // be drawn next and has to run with none mounted.
        cases.push_back({"index/under-10",
                         41,
                         {{"OpenFile",
                           [&indexed] { return ReadWithOpenFile(indexed.base, LastEntry); },
                           {},
                           [&indexed] {
                               for (const std::string& patch : indexed.patches)
                                   Mount(patch);
                           },
                           [&indexed] {
                               for (const std::string& patch : indexed.patches)
                                   Unmount(patch);
                           }},
                          {"PhysicsFS", [] { return ReadPatchedWithPhysFs(); }, {}},
                          {"floor: none mounted, each patch opened and its end read",
                           [&indexed] { return ReadBaseThenOpenPatchEnds(indexed); },
                           {}}}});
    }
    // A miss where a forged index's one bucket sends the lookup to 1,024
    // candidates, against a scan of the same directory and an honest index.
    if (wanted("index/forged"))
    {
        const ForgedIndexFixture& forged = ForgedIndexFiles();
        // Checked before anything is timed: if misses took another path, the forged figures would
        // measure something else under this name.
        if (!ForgedBucketRead(forged))
        {
            std::cerr << "index/forged: a miss does not go through the forged bucket\n";
            return 1;
        }
        cases.push_back(
            {"index/forged",
             41,
             {{"scan", [&forged] { return MissWithLoader(forged.scanned); }, {}},
              {"forged index", [&forged] { return MissWithLoader(forged.onePosition); }, {}},
              {"forged index, 1,024 distinct headers", [&forged] { return MissWithLoader(forged.planted); }, {}},
              {"honest index", [&forged] { return MissWithLoader(forged.honest); }, {}}}});
    }
    // A level loaded on 1 to 8 threads (no more than the machine has), beside
    // PhysicsFS and the inflate alone on as many; OpenFile's threads queue on
    // its lock. Every contender starts and joins its threads inside the call.
    if (groupWanted("level"))
    {
        const ThreadedLevelFixture& level = ThreadedLevelFiles();
        MountThreadedLevelInPhysFs(level);
        // hardware_concurrency() may return 0 when the count is unknown; taking 1 then keeps the
        // single-thread case.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Run before every loader call instead of once, because level/zstd switches between two
        // levels within the same rounds. PhysicsFS and the floor are handed the level directly and
        // keep the empty default.
        const std::function<void()> onLevel = [&level] { UseThreadedLevel(level); };
        for (unsigned threads : LevelThreadCounts)
        {
            // On a machine with 4 cores, for example, an 8-thread case is left out of the results
            // altogether.
            if (threads > cores)
                continue;
            cases.push_back(
                {"level/threads-" + std::to_string(threads),
                 21,
                 {{"LoadAsset", [&level, threads] { return LoadLevelWithLoadAsset(level, threads); }, {}, onLevel},
                  {"LoadAssets", [&level, threads] { return LoadLevelWithLoadAssets(level, threads); }, {}, onLevel},
                  {"LoadJob", [&level, threads] { return LoadLevelWithLoadJob(level, threads); }, {}, onLevel},
                  {"OpenFile", [&level, threads] { return LoadLevelWithOpenFile(level, threads); }, {}, onLevel},
                  {"PhysicsFS", [&level, threads] { return LoadLevelWithPhysFs(level, threads); }, {}},
                  {"floor", [&level, threads] { return LoadLevelFromMemory(level, threads); }, {}}}});
        }
    }
    // A 100 KB entry in each method the loader reads, beside the method's
    // floor: the same bytes decoded from memory and their CRC checked; and
    // beside that floor after the archive's open, read and close.
    if (groupWanted("methods"))
    {
        const MethodFixture& methods = MethodFiles();
        // names, methods, entries and dataOffsets are parallel: index i must mean the same entry
        // in all of them. It is captured by value because the lambdas run after the loop.
        for (std::size_t i = 0; i < methods.names.size(); ++i)
            cases.push_back(
                {"methods/100KB/" + methods.methods[i],
                 41,
                 {{"OpenFile", [&methods, i] { return ReadWithOpenFile(methods.archive, methods.names[i]); }, {}},
                  {"floor", [&methods, i] { return DecodeFromMemory(methods.entries[i]); }, {}},
                  {"floor, read from the file",
                   [&methods, i] {
                       return DecodeFromFile(methods.archive, methods.dataOffsets[i], methods.entries[i]);
                   },
                   {}}}});
    }
    // The level on one thread packed with pack --method zstd, beside
    // PhysicsFS (which reads no Zstandard) on the same files deflated.
    if (groupWanted("level"))
    {
        const ThreadedLevelFixture& deflated = ThreadedLevelFiles();
        const ThreadedLevelFixture& zstd = ZstdLevelFiles();
        MountThreadedLevelInPhysFs(deflated);
        // Two switches, as this case mixes both levels: each loader contender selects its own
        // right before its call, whatever the shuffle ran before it.
        const std::function<void()> onZstd = [&zstd] { UseThreadedLevel(zstd); };
        const std::function<void()> onDeflated = [&deflated] { UseThreadedLevel(deflated); };
        cases.push_back(
            {"level/zstd",
             21,
             {{"LoadAsset, zstd", [&zstd] { return LoadLevelWithLoadAsset(zstd, 1); }, {}, onZstd},
              {"OpenFile, zstd", [&zstd] { return LoadLevelWithOpenFile(zstd, 1); }, {}, onZstd},
              {"OpenFile, deflate", [&deflated] { return LoadLevelWithOpenFile(deflated, 1); }, {}, onDeflated},
              {"PhysicsFS, deflate", [&deflated] { return LoadLevelWithPhysFs(deflated, 1); }, {}},
              {"floor, zstd", [&zstd] { return LoadLevelFromMemory(zstd, 1); }, {}}}});
    }
    // Groups add all their cases even if one was asked for; "searchpath/list" also brings in
    // searchpath/level. The surplus goes here, before pointers to contenders are taken.
    cases.erase(std::remove_if(cases.begin(), cases.end(), [&](const Case& c) { return !wanted(c.name); }),
                cases.end());

    // The fixed seed starts every run from the same state. The churn draws from this generator
    // too, so adding a case changes the orders that follow.
    std::mt19937 random(2026);
    // One object for the whole run, so its live blocks carry over from call to call and from case
    // to case.
    Churn churn;
    // The largest count among the remaining cases; those with fewer rounds drop out early. With 41
    // and 15, both run in rounds 0 to 14 and only the first goes on.
    const int rounds = std::max_element(cases.begin(), cases.end(), [](const Case& a, const Case& b) {
                           return a.rounds < b.rounds;
                       })->rounds;
    for (int round = 0; round < rounds; ++round)
        for (Case& c : cases)
        {
            if (round >= c.rounds)
                continue;
            // Pointers are shuffled, not the contenders, so the JSON keeps the declared order.
            // They stay valid because no case or contender is added during the loop.
            std::vector<Contender*> order;
            for (Contender& contender : c.contenders)
                order.push_back(&contender);
            std::shuffle(order.begin(), order.end(), random);
            for (Contender* contender : order)
            {
                // Churn and mounts both come before the clock starts, so neither is counted,
                // though the call still feels their effect on the heap and caches.
                churn.Step(random);
                contender->before();
                // steady_clock never goes backwards, so a change of the system time can't distort
                // a sample.
                const auto start = std::chrono::steady_clock::now();
                const bool read = contender->read();
                const auto end = std::chrono::steady_clock::now();
                contender->after();
                // One failure gives up the whole run, since a median over failed calls would mean
                // nothing.
                if (!read)
                {
                    std::cerr << c.name << ": " << contender->name << " failed\n";
                    return 1;
                }
                // Kept as a double so fractions survive: 1,500 ns is stored as 1.5.
                contender->microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            }
        }

    // Opened only after all timing, so a run that failed earlier leaves an existing results file
    // untouched.
    std::ofstream out(argv[1]);
    out << "{\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Names are written as they stand, so a new one must not contain a quote or backslash.
        out << "  \"" << cases[i].name << "\": {";
        for (std::size_t j = 0; j < cases[i].contenders.size(); ++j)
            out << (j ? ", " : "") << '"' << cases[i].contenders[j].name
                << "\": " << Median(cases[i].contenders[j].microseconds);
        // JSON allows no trailing comma, so the last case closes without one.
        out << (i + 1 < cases.size() ? "},\n" : "}\n");
    }
    out << "}\n";
    // A file that couldn't be opened leaves the stream failed and the writes above without effect;
    // this one test turns that into exit code 1.
    return out ? 0 : 1;
}
