// Many threads looking up names of every kind while another thread keeps
// replacing a loose file: every result is whole, every message line too.
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

using namespace assetloader;

namespace
{
// Readers only count wrong results in their threads; the assertions run on the main thread once
// every thread has joined.
TEST(ConcurrentLookup, StaysWholeWhileALooseFileIsSwapped)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string versionA(3000, 'a'), versionB = std::string(7000, 'b') + "end";
    // The second entry states a CRC of 0x1234 that its bytes don't have, so each load of it must
    // fail and print its line.
    WriteZip("Data.zip", {{"Data/packed.txt", "packed bytes"}, {"Data/bad-crc.bin", "corrupt", false, 0x1234u}});
    WriteFile("Data/swapped.txt", versionA);
    WriteFile("Data/a.tmp", versionA);

    constexpr int Threads = 4;
    constexpr int Rounds = 250;
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    // Capturing starts before any thread does and ends after the last has joined, so no message
    // line escapes the count below.
    testing::internal::CaptureStdout();
    // Each version is written to its own file, then renamed over the name
    // looked up: a reader sees one version or the other, never a mix.
    std::thread swapper([&] {
        // The name starts as versionA, so round 0 puts versionB there through b.tmp, round 1
        // versionA through a.tmp, and so on.
        for (int i = 0; !done; ++i)
        {
            const char* temporary = i % 2 ? "Data/a.tmp" : "Data/b.tmp";
            WriteFile(temporary, i % 2 ? versionA : versionB);
            // std::filesystem::rename replaces an existing file on Windows too
            // (std::rename does not there).
            std::error_code error;
            // With an error_code a refused rename is merely not counted; an exception leaving the
            // thread would end the program.
            std::filesystem::rename(temporary, "Data/swapped.txt", error);
            swaps += !error;
        }
    });
    // Sized before the threads start and never resized, with one map per reader, so the counts
    // need no lock.
    std::vector<std::map<std::string, int>> wrong(Threads);
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t)
        readers.emplace_back([&, t] {
            std::map<std::string, int>& mine = wrong[static_cast<std::size_t>(t)];
            for (int i = 0; i < Rounds; ++i)
            {
                FileData data("Data/swapped.txt");
                const std::string swapped(data.GetData() ? data.GetData() : "", data.GetSize());
                // Adding even a zero creates the key, which is why the expected map names all four
                // kinds with 0.
                mine["swapped"] += swapped != versionA && swapped != versionB;
                data.Load("Data/packed.txt");
                mine["packed"] += !data.GetData() || std::string(data.GetData()) != "packed bytes";
                data.Load("Data/bad-crc.bin");
                mine["bad-crc"] += data.GetData() != nullptr;
                // The name is unique to thread and round, such as "Data/missing-2-17", so a line
                // lost or printed twice can be told from the others.
                data.Load("Data/missing-" + std::to_string(t) + "-" + std::to_string(i));
                mine["missing"] += data.GetData() != nullptr;
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    // Set only after the readers have finished, so that swapping goes on for as long as they read.
    done = true;
    swapper.join();
    const std::string output = testing::internal::GetCapturedStdout();

    const std::map<std::string, int> none{{"swapped", 0}, {"packed", 0}, {"bad-crc", 0}, {"missing", 0}};
    const std::vector<std::map<std::string, int>> allRight(Threads, none);
    EXPECT_EQ(wrong, allRight) << "wrong results per thread and kind of name";
    EXPECT_GT(swaps.load(), 1) << "the file was never swapped while being read";

    std::map<std::string, int> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        ++lines[line];
    // 4 threads of 250 rounds each give 1000 equal lines for the bad CRC, and 1000 different ones
    // for the missing names.
    std::map<std::string, int> expected{{"Can't open file: Data/bad-crc.bin", Threads * Rounds}};
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Rounds; ++i)
            expected["Can't open file: Data/missing-" + std::to_string(t) + "-" + std::to_string(i)] = 1;
    EXPECT_TRUE(lines == expected) << "the message lines are not one whole line per failure";
    // getline also accepts a last line with no newline; counting newlines, 2 * 4 * 250 = 2000,
    // catches that.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2 * Threads * Rounds);
}

// Whole results while the search path changes under them: each lookup sees it
// before or after a change, never in between.
TEST(ConcurrentLookup, SeesTheSearchPathWholeWhileItChanges)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string patchMusic(50000, 'p'), baseMusic(70000, 'b');
    WriteZip("patch.zip", {{"Data/x.txt", "patch"}, {"Data/music.ogg", patchMusic, false}});
    WriteFile("mods/Data/x.txt", "mod");
    WriteZip("Data.zip", {{"Data/x.txt", "base"}, {"Data/music.ogg", baseMusic}});

    constexpr int Threads = 4;
    constexpr int Rounds = 150;
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::thread mounter([&] {
        for (int i = 0; !done; ++i)
        {
            // Even rounds mount the patch and then mods behind it; odd rounds unmount in reverse.
            // The patch is thus there whenever mods is, and hides its x.txt.
            changes += i % 2 ? Unmount("mods") && Unmount("patch.zip")
                             : Mount("patch.zip") && Mount("mods", "", MountOrder::Last);
            std::this_thread::yield();
        }
    });
    std::vector<std::map<std::string, int>> wrong(Threads);
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t)
        readers.emplace_back([&, t] {
            std::map<std::string, int>& mine = wrong[static_cast<std::size_t>(t)];
            for (int i = 0; i < Rounds; ++i)
            {
                // The patch and the mod come and go together: "mod" is never served.
                FileData data("Data/x.txt");
                const std::string x(data.GetData() ? data.GetData() : "", data.GetSize());
                mine["whole"] += x != "patch" && x != "base";
                // Reading 4096 bytes at a time takes at least 13 calls for the patch's music and
                // 18 for the base's, so mounts can change midway; the stream must stay with the
                // archive it began with.
                AssetStream stream("Data/music.ogg");
                std::string music;
                char buffer[4096];
                for (std::int64_t got = 0; (got = stream.Read(buffer, sizeof buffer)) > 0;)
                    music.append(buffer, static_cast<std::size_t>(got));
                mine["stream"] += music != patchMusic && music != baseMusic;
                const auto info = FindAsset("Data/x.txt");
                mine["find"] += !info || (info->place != "patch.zip" && info->place != "Data.zip");
                // The list is the same with or without the mounts: names found in several places
                // appear once, in sorted order.
                mine["list"] += ListAssets("Data") != (std::vector<std::string>{"Data/music.ogg", "Data/x.txt"});
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    done = true;
    mounter.join();
    // The mounter may stop after an even round with both places still mounted, and mounts would
    // outlast this test.
    for (const std::string& place : MountedPlaces())
        Unmount(place);

    const std::map<std::string, int> none{{"whole", 0}, {"stream", 0}, {"find", 0}, {"list", 0}};
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // map's type.
    EXPECT_EQ(wrong, (std::vector<std::map<std::string, int>>(Threads, none))) << "wrong results per thread and route";
    EXPECT_GT(changes.load(), 1) << "the search path never changed while it was read";
}
} // namespace
