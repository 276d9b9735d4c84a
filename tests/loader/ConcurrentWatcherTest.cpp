// A watcher on the game's thread while another thread mounts, unmounts and
// loads: no data race (the TSan leg runs it), and what the watcher gives
// agrees with the lookup once the other thread stops.
#include "AssetWatcher.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace
{
TEST(ConcurrentWatcher, FollowsWhileAnotherThreadMountsAndLoads)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    WriteZip("Data.zip", {{"Data/a.png", "zip-a"}, {"Data/b.png", "zip-b"}});
    WriteFile("mods/one/Data/a.png", "mod-a");
    WriteZip("patch.zip", {{"b.png", "patch-b"}});
    WriteFile("Data/c.png", "loose-c");
    const std::vector<std::string> names = {"Data/a.png", "Data/b.png", "Data/c.png"};

    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread other([&] {
        for (int i = 0; !done; ++i)
        {
            if (i % 2)
            {
                Mount("mods/one");
                Mount("patch.zip", "Data/");
            }
            else
            {
                Unmount("mods/one");
                Unmount("patch.zip");
            }
            for (const std::string& name : names)
                loads += LoadAsset(name) ? 1 : 0;
        }
    });

    AssetWatcher watcher(names);
    std::printf("watcher mode %s\n", watcher.Mode() == WatchMode::System ? "System" : "Stamps");
    std::set<std::string> given;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int round = 0; std::chrono::steady_clock::now() < deadline || round < 50; ++round)
    {
        if (round % 10 == 0)
            WriteFile("Data/c.png", "loose-c " + std::to_string(round));
        for (const std::string& name : watcher.Changed())
            given.insert(name);
    }
    done = true;
    other.join();
    for (const char* name : {"mods/one", "patch.zip"})
        Unmount(name);
    EXPECT_GT(loads.load(), 0);
    // Every name changed on the way: the mounts moved a and b, the writes c.
    EXPECT_EQ(given, std::set<std::string>(names.begin(), names.end()));

    // Once still, the watcher agrees with the lookup: a last change given
    // alone, then nothing.
    watcher.Changed();
    WriteFile("mods/one/Data/b.png", "mod-b");
    ASSERT_TRUE(Mount("mods/one"));
    EXPECT_EQ(watcher.Changed(), std::vector<std::string>({"Data/a.png", "Data/b.png"}));
    EXPECT_EQ(watcher.Changed(), std::vector<std::string>());
    Unmount("mods/one");
}
} // namespace
