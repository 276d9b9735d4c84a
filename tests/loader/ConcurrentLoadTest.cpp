// LoadAsset and LoadAssets: OpenFile's lookup, deciding under ResourceMutex
// and reading without it, on as many threads as a game gives them.
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace
{
std::optional<std::string> Bytes(const Asset& asset)
{
    if (!asset)
        return std::nullopt;
    return std::string(asset.bytes.get(), asset.size);
}

// Each test starts and ends with nothing mounted and the one line on.
class ConcurrentLoad : public testing::Test
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        SetNotFoundHandler({});
    }

    ScratchDir scratch;
};

// The disk over a patch over the base, a refused entry, a CRC fault and a
// local header that disagrees in the patches passing the lookup on to the
// base: what OpenFile serves and prints, LoadAsset serves and prints.
TEST_F(ConcurrentLoad, LoadAssetServesAndPrintsWhatOpenFileDoes)
{
    WriteFile("Data/disk.txt", "disk");
    WriteZip("patch.zip", {{"Data/patch.txt", "patch"},
                           {"Data/crc.txt", "patch, corrupt", false, 0x1234u},
                           {"Data/deflated.txt", std::string(5000, 'p')}});
    WriteZip("Data.zip", {{"Data/disk.txt", "base disk"},
                          {"Data/crc.txt", "base crc"},
                          {"Data/patch.txt", "base patch"},
                          {"Data/base.txt", "base"},
                          {"Data/unopened.txt", "base unopened"},
                          {"Data/local.txt", "base local"}});
    RawArchive local;
    local.entries = {{"Data/local.txt", "patch local", 0}};
    local.entries[0].localName = "Data/LOCAL.txt";
    WriteFile("local.zip", BuildZip(local));
    ASSERT_TRUE(Mount("local.zip"));
    // One that minizip cannot open, though the loader reads it (its end
    // record gives no entries on this disk against one in all), written over
    // a patch once mounted, as Mount takes only what minizip opens.
    RawArchive unopened;
    unopened.entries = {{"Data/unopened.txt", "the patch minizip refuses"}};
    std::string bytes = BuildZip(unopened);
    WriteFile("unopened.zip", bytes);
    ASSERT_TRUE(Mount("patch.zip"));
    ASSERT_TRUE(Mount("unopened.zip", "", MountOrder::Last));
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06"));
    bytes[end + 8] = bytes[end + 9] = 0;
    WriteFile("unopened.zip", bytes);
    for (const std::string name : {"Data/unopened.txt", "Data/disk.txt", "Data/patch.txt", "DATA\\PATCH.TXT",
                                   "Data/crc.txt", "Data/local.txt", "Data/deflated.txt", "Data/base.txt", "Data/missing.txt",
                                   "Data/"})
    {
        SCOPED_TRACE(name);
        const Lookup expected = LookUp(name);
        testing::internal::CaptureStdout();
        const Asset asset = LoadAsset(name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.output);
        EXPECT_EQ(Bytes(asset), expected.bytes);
        if (asset)
        {
            EXPECT_EQ(asset.bytes[asset.size], '\0');
        }
    }
    EXPECT_EQ(Bytes(LoadAsset("Data/crc.txt")), "base crc") << "the CRC fault, found unlocked, passes it on";
    EXPECT_EQ(Bytes(LoadAsset("Data/unopened.txt")), "base unopened") << "so does minizip's refusal";
    EXPECT_EQ(Bytes(LoadAsset("Data/local.txt")), "base local") << "and the local header's";
}

// Entries that lie before the archive's last 64 KiB, whose local header and
// data a load reads in one call where it can: a local extra field of a usual
// length and a longer one, stored entries small and large, a local header
// that lies, and the same names in the base.
TEST_F(ConcurrentLoad, EntriesBeforeTheArchivesTailServeWhatOpenFileServes)
{
    std::string noise(70 * 1024, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    RawArchive patch;
    patch.entries = {{"Data/long-extra.txt", std::string(5000, 'l')},
                     {"Data/usual-extra.txt", std::string(5000, 'u')},
                     {"Data/small-stored.txt", std::string(3000, 's'), 0},
                     {"Data/large-stored.bin", noise.substr(0, 100 * 1000 / 2) + noise.substr(0, 100 * 1000 / 2), 0},
                     {"Data/lying.txt", std::string(5000, 'p')},
                     {"Data/padding.bin", noise, 0}};
    patch.entries[0].localExtra = "\xfe\xca\x60\x00" + std::string(96, 'e');
    patch.entries[1].localExtra = "\xfe\xca\x10\x00" + std::string(16, 'e');
    patch.entries[4].localCrc = 0x1234u;
    WriteFile("patch.zip", BuildZip(patch));
    ASSERT_TRUE(Mount("patch.zip"));
    WriteZip("Data.zip", {{"Data/lying.txt", "base lying"}, {"Data/long-extra.txt", "base long"}});
    for (const RawEntry& entry : patch.entries)
    {
        SCOPED_TRACE(entry.name);
        const Lookup expected = LookUp(entry.name);
        EXPECT_EQ(Bytes(LoadAsset(entry.name)), expected.bytes);
        EXPECT_EQ(expected.bytes, entry.name == "Data/lying.txt" ? "base lying" : entry.content);
    }
}

// In the order given, names missing, repeated and refused among them, on
// any number of threads; each miss once, to the handler.
TEST_F(ConcurrentLoad, LoadAssetsKeepsTheOrderGiven)
{
    WriteZip("Data.zip", {{"Data/a.txt", "a"}, {"Data/b.txt", std::string(20000, 'b')}});
    std::vector<std::string> names, misses;
    std::vector<std::optional<std::string>> expected;
    for (int i = 0; i < 40; ++i)
    {
        names.push_back(i % 4 == 0 ? "Data/a.txt" : i % 4 == 1 ? "Data/b.txt" : i % 4 == 2 ? "Data/none.txt" : "Data/");
        expected.push_back(i % 4 == 0   ? std::optional<std::string>("a")
                           : i % 4 == 1 ? std::optional<std::string>(std::string(20000, 'b'))
                                        : std::nullopt);
    }
    std::mutex missesMutex;
    SetNotFoundHandler([&](const std::string& name) {
        const std::lock_guard<std::mutex> lock(missesMutex);
        misses.push_back(name);
    });
    for (const unsigned threads : {0u, 1u, 3u, 64u})
    {
        SCOPED_TRACE("threads " + std::to_string(threads));
        misses.clear();
        const std::vector<Asset> assets = LoadAssets(names, threads);
        ASSERT_EQ(assets.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(Bytes(assets[i]), expected[i]) << names[i];
        EXPECT_EQ(misses.size(), 20u);
    }
    EXPECT_TRUE(LoadAssets({}).empty());
}

// An updater that holds ResourceMutex can take Data.zip away and write a new
// one: no load decides meanwhile, so none sees it missing or half written.
TEST_F(ConcurrentLoad, AnUpdaterHoldingTheLockIsNeverSeenHalfWay)
{
    const std::string versionA(30000, 'a'), versionB = std::string(50000, 'b') + "end";
    WriteZip("Data.zip", {{"Data/level.bin", versionA}});
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, loads{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            while (!done)
            {
                const std::optional<std::string> got = Bytes(LoadAsset("Data/level.bin"));
                wrong += !got || (*got != versionA && *got != versionB);
                ++loads;
            }
        });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 60; ++i)
    {
        // Moved aside rather than deleted: Windows creates no file under a
        // name whose old file is still open for a load that decided before.
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        std::filesystem::rename("Data.zip", "old-" + std::to_string(i) + ".zip");
        WriteZip("Data.zip", {{"Data/level.bin", i % 2 ? versionA : versionB}});
    }
    done = true;
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(wrong, 0) << "of " << loads << " loads";
}

// Mounts and unmounts while threads load: every load is the patch's or the
// base's, whole.
TEST_F(ConcurrentLoad, MountsChangingDuringLoadsGiveOneOrTheOther)
{
    WriteZip("patch.zip", {{"Data/level.bin", std::string(40000, 'p')}});
    WriteZip("Data.zip", {{"Data/level.bin", std::string(30000, 'b')}});
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t)
        loaders.emplace_back([&] {
            while (!done)
            {
                const std::vector<Asset> assets = LoadAssets({"Data/level.bin", "Data/level.bin"}, 2);
                for (const Asset& asset : assets)
                    wrong +=
                        !asset || (Bytes(asset) != std::string(40000, 'p') && Bytes(asset) != std::string(30000, 'b'));
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        Mount("patch.zip");
        Unmount("patch.zip");
    }
    done = true;
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(wrong, 0);
}
} // namespace
