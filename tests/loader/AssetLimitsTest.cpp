// The asset limits: a whole load refuses an entry that claims more than they
// allow from its central header alone, at once and in next to no memory, in
// every method, whatever its data; a real entry above them is served once
// they are raised; a stream and a loose file are not limited.
#include "AssetStream.hpp"
#include "Compress.hpp"
#include "CountingHeap.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace
{
constexpr std::uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
const std::string Wanted = "Data/wanted.bin";

// What "at once" is measured against: a bomb took seconds; a refusal from the
// directory takes microseconds, so a loaded machine, a sanitizer or Wine
// stays far below this (Wine on a machine busy with builds: up to 360 ms for
// the slowest of some 250 loads, one scheduling delay).
constexpr double AtOnceMs = 1000;
// What a refused whole load may hold at its peak: the directory and buffers.
constexpr std::size_t AtMostHeld = 1 << 20;

// The limits back to their defaults, and misses quiet, for a test's life.
class DefaultLimits
{
public:
    DefaultLimits()
    {
        SetAssetLimits({});
        SetNotFoundHandler([](const std::string&) {});
    }
    ~DefaultLimits()
    {
        SetAssetLimits({});
        SetNotFoundHandler({});
    }
    DefaultLimits(const DefaultLimits&) = delete;
    DefaultLimits& operator=(const DefaultLimits&) = delete;
};

// The CRC-32 of `size` zero bytes, from those of powers of two: the CRC a
// claim of that much zeros records, without the zeros. The lengths given to
// zlib stay within 2^30 (its z_off_t is 32 bits on Windows).
std::uint32_t CrcOfZeros(std::uint64_t size)
{
    constexpr int Largest = 30;
    uLong powers[Largest + 1]; // the CRC of 2^k zeros
    const unsigned char zero = 0;
    powers[0] = crc32(crc32(0, Z_NULL, 0), &zero, 1);
    for (int k = 1; k <= Largest; ++k)
        powers[k] = crc32_combine(powers[k - 1], powers[k - 1], z_off_t(1) << (k - 1));
    uLong crc = crc32(0, Z_NULL, 0);
    for (std::uint64_t left = size; left > 0;)
    {
        int k = Largest;
        while ((std::uint64_t(1) << k) > left)
            --k;
        crc = crc32_combine(crc, powers[k], z_off_t(1) << k);
        left -= std::uint64_t(1) << k;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string Noise(std::size_t size)
{
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Writes Data.zip: an entry before, then `entry`, with `hole` zero bytes
// after `entry`'s own bytes (its stored data, taking no disk space).
void WriteArchive(RawEntry entry, std::uint64_t hole = 0)
{
    RawArchive archive;
    archive.entries = {{"Data/before.txt", "an entry before"}, std::move(entry)};
    if (hole == 0)
    {
        WriteFile("Data.zip", BuildZip(archive));
        return;
    }
    const std::size_t entriesEnd = BuildZip(archive).find("PK\x01\x02");
    archive.directoryOffset = static_cast<std::uint32_t>(entriesEnd + hole);
    const std::string built = BuildZip(archive);
    WriteFile("Data.zip", built.substr(0, entriesEnd));
    std::filesystem::resize_file("Data.zip", entriesEnd + hole);
    std::ofstream("Data.zip", std::ios::binary | std::ios::app)
        .write(built.data() + entriesEnd, static_cast<std::streamsize>(built.size() - entriesEnd));
}

// A whole route to an asset: whether it served `name`.
struct Route
{
    const char* name;
    std::function<bool(const std::string&)> load;
    int lookups = 1; // how many lookups it makes, each to be at once
};

const std::vector<Route>& WholeRoutes()
{
    static const std::vector<Route> routes = {
        {"OpenFile",
         [](const std::string& name) {
             std::size_t size = 0;
             const std::unique_ptr<char[]> data(OpenFile(name, size));
             return data != nullptr;
         }},
        {"FileData", [](const std::string& name) { return FileData(name).GetData() != nullptr; }},
        {"LoadAsset", [](const std::string& name) { return static_cast<bool>(LoadAsset(name)); }},
        {"LoadAssets, 8 threads",
         [](const std::string& name) {
             bool any = false;
             for (const Asset& asset : LoadAssets(std::vector<std::string>(8, name), 8))
                 any = any || asset;
             return any;
         },
         8},
    };
    return routes;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A bomb: an entry whose directory claims far more than its data, with the
// CRC of what it claims.
struct Bomb
{
    std::string what;
    RawEntry entry;
    Refusal refusal; // what the report names
    std::uint64_t hole = 0;
};

RawEntry Claiming(std::uint16_t method, const std::string& content, std::uint64_t claim)
{
    RawEntry entry(Wanted, content, method);
    entry.flags = method == 14 ? 2 : 0; // Compress's LZMA has the end marker
    entry.crc = entry.localCrc = CrcOfZeros(claim);
    if (claim >> 32)
    {
        entry.zip64 = true;
        entry.zip64UncompressedSize = claim;
    }
    else
        entry.uncompressedSize = entry.localUncompressedSize = static_cast<std::uint32_t>(claim);
    return entry;
}

std::vector<Bomb> Bombs()
{
    const std::string zeros(64 * 1024, '\0');
    std::vector<Bomb> bombs;
    const struct
    {
        const char* name;
        std::uint16_t method;
    } methods[] = {{"bzip2", 12}, {"LZMA", 14}, {"xz", 95}, {"Zstandard", 93}};
    for (const auto& method : methods)
    {
        bombs.push_back({std::string(method.name) + ", 1 GiB claimed", Claiming(method.method, zeros, GiB),
                         Refusal::AboveRatioLimit});
        bombs.push_back({std::string(method.name) + ", 5 GiB claimed, Zip64", Claiming(method.method, zeros, 5 * GiB),
                         Refusal::AboveWholeAssetLimit});
    }
    // The limits come before the local header's checks, in the reports too.
    RawEntry broken = Claiming(93, zeros, GiB);
    broken.localSignature = 0x04034b51;
    bombs.push_back({"Zstandard, 1 GiB claimed, its local header broken too", broken, Refusal::AboveRatioLimit});
    // Deflate cannot claim more than 1032 bytes per compressed byte: beyond
    // that, its sizes are impossible; within it, the whole-asset limit holds.
    bombs.push_back({"deflate, 1 GiB claimed", Claiming(8, zeros, GiB), Refusal::ImpossibleSizes});
    bombs.push_back({"deflate, 2 GiB claimed from 2.5 MiB, Zip64", Claiming(8, Noise(2 * MiB + MiB / 2), 2 * GiB),
                     Refusal::AboveWholeAssetLimit});
    // Stored data is as long as it claims: 2 GiB of zeros, a hole in the file.
    RawEntry stored(Wanted, "", 0);
    stored.zip64 = true;
    stored.zip64UncompressedSize = stored.zip64CompressedSize = 2 * GiB;
    stored.crc = stored.localCrc = CrcOfZeros(2 * GiB);
    bombs.push_back({"stored, 2 GiB of zeros over a hole, Zip64", stored, Refusal::AboveWholeAssetLimit, 2 * GiB});
    return bombs;
}

// Every whole route refuses each bomb at once, holding next to nothing, and
// the report names the limit; what it took is printed.
TEST(AssetLimits, BombsAreRefusedAtOnceOnEveryWholeRoute)
{
    const ScratchDir scratch;
    const DefaultLimits limits;
    for (const Bomb& bomb : Bombs())
    {
        SCOPED_TRACE(bomb.what);
        WriteArchive(bomb.entry, bomb.hole);
        std::string took;
        for (const Route& route : WholeRoutes())
        {
            SCOPED_TRACE(route.name);
            const std::size_t before = counting_heap::LiveBytes();
            counting_heap::ResetPeak();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(route.load(Wanted));
            const double ms = MillisecondsSince(start);
            const std::size_t held = counting_heap::PeakBytes() - before;
            EXPECT_LT(ms, route.lookups * AtOnceMs);
            EXPECT_LT(held, AtMostHeld);
            char line[96];
            std::snprintf(line, sizeof line, " %s %.3f ms %zu bytes;", route.name, ms, held);
            took += line;
        }
        std::cout << "[ refused  ] " << bomb.what << ":" << took << '\n';
        const LookupReport report = ExplainLookup(Wanted);
        EXPECT_EQ(report.places.back().refusal, bomb.refusal) << ToText(report);
        const ArchiveVerdict verdict = CheckArchive("Data.zip");
        ASSERT_EQ(verdict.entries.size(), 2u);
        EXPECT_EQ(verdict.entries[1].refusal, bomb.refusal) << "check";
    }
}

// A bomb in a patch is refused like a corrupt entry: the lookup goes on to
// the base archive, which serves, on every whole route.
TEST(AssetLimits, ABombInAPatchFallsBackToTheBase)
{
    const ScratchDir scratch;
    const DefaultLimits limits;
    WriteArchive(Claiming(95, std::string(64 * 1024, '\0'), GiB));
    std::filesystem::rename("Data.zip", "patch.zip");
    RawArchive base;
    base.entries = {{Wanted, "the base's"}};
    WriteFile("Data.zip", BuildZip(base));
    ASSERT_TRUE(Mount("patch.zip"));
    const std::unique_ptr<const char, void (*)(const char*)> unmount("patch.zip",
                                                                     [](const char* path) { Unmount(path); });
    for (const Route& route : WholeRoutes())
        EXPECT_TRUE(route.load(Wanted)) << route.name;
    EXPECT_EQ(LoadAsset(Wanted).size, std::string("the base's").size());
    const LookupReport report = ExplainLookup(Wanted);
    ASSERT_EQ(report.places.size(), 3u) << ToText(report);
    EXPECT_EQ(report.places[1].refusal, Refusal::AboveRatioLimit) << ToText(report);
    EXPECT_TRUE(report.places[2].served) << ToText(report);
}

// Refusing a bomb takes the lock for microseconds: a loose file loaded on
// another thread meanwhile waits for none of it.
TEST(AssetLimits, ALooseFileLoadsWhileBombsAreRefused)
{
    const ScratchDir scratch;
    const DefaultLimits limits;
    WriteArchive(Claiming(12, std::string(64 * 1024, '\0'), GiB));
    WriteFile("loose.txt", "hello");
    std::atomic<bool> done{false};
    std::thread bomber([&] {
        for (int i = 0; i < 200; ++i)
        {
            std::size_t size = 0;
            delete[] OpenFile(Wanted, size);
        }
        done = true;
    });
    double slowest = 0;
    int loads = 0;
    while (!done || loads == 0)
    {
        const auto start = std::chrono::steady_clock::now();
        std::size_t size = 0;
        const std::unique_ptr<char[]> data(OpenFile("loose.txt", size));
        slowest = std::max(slowest, MillisecondsSince(start));
        ++loads;
        EXPECT_TRUE(data && size == 5);
    }
    bomber.join();
    std::cout << "[ loose    ] " << loads << " loads beside 200 refused bombs, the slowest " << slowest << " ms\n";
    EXPECT_LT(slowest, AtOnceMs);
}

// 100 MiB of zeros, a real asset that compresses far beyond the ratio:
// refused whole by default, named by the report, streamed all the same, and
// served whole once the ratio is raised to what it needs, not one short.
TEST(AssetLimits, ARealAssetAboveTheRatioIsServedOnceItIsRaised)
{
    const ScratchDir scratch;
    const DefaultLimits limits;
    const std::string content(100 * MiB, '\0');
    const struct
    {
        const char* name;
        std::uint16_t method;
        std::function<std::string(const std::string&)> compress;
    } methods[] = {
        {"Zstandard", 93, [](const std::string& c) { return Zstd(c, 3); }},
        {"xz", 95, [](const std::string& c) { return Xz(c, 0); }},
        {"bzip2", 12, [](const std::string& c) { return Bzip2(c, 9); }},
    };
    for (const auto& method : methods)
    {
        SCOPED_TRACE(method.name);
        RawEntry entry(Wanted, content, method.method);
        entry.data = method.compress(content);
        WriteArchive(entry);
        const std::uint64_t compressed = entry.data->size();
        const auto needed = static_cast<std::uint32_t>((content.size() + compressed - 1) / compressed);
        ASSERT_GT(needed, 1032u) << "compresses too little to test the ratio";

        SetAssetLimits({});
        EXPECT_FALSE(LoadAsset(Wanted)) << "served above the default ratio";
        const LookupReport report = ExplainLookup(Wanted);
        EXPECT_EQ(report.places.back().refusal, Refusal::AboveRatioLimit);
        EXPECT_EQ(report.places.back().detail, 1032u);
        EXPECT_NE(ToText(report).find("assetloader::SetAssetLimits"), std::string::npos) << ToText(report);
        AssetStream stream(Wanted);
        EXPECT_TRUE(stream.IsOpen()) << "a stream has no ratio";
        EXPECT_EQ(stream.GetSize(), static_cast<std::int64_t>(content.size()));

        SetAssetLimits({GiB, needed - 1});
        EXPECT_FALSE(LoadAsset(Wanted)) << "served one short of the ratio it needs";
        SetAssetLimits({GiB, needed});
        EXPECT_EQ(GetAssetLimits().ratio, needed);
        const Asset asset = LoadAsset(Wanted);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset.size, content.size());
        EXPECT_TRUE(std::string_view(asset.bytes.get(), asset.size) == content);
        EXPECT_TRUE(ExplainLookup(Wanted).served);
    }
}

// wholeAssetBytes holds an entry of every method, stored too, to its
// recorded size, one byte above it refused and at it served; loose files and
// streams are not limited.
TEST(AssetLimits, WholeAssetBytesBoundsEveryEntryAndNothingElse)
{
    const ScratchDir scratch;
    const DefaultLimits limits;
    const std::string content = Noise(MiB / 2) + std::string(MiB + MiB / 2, 'x'); // 2 MiB
    const std::uint16_t methods[] = {0, 8, 12, 14, 93, 95};
    for (const std::uint16_t method : methods)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        RawEntry entry(Wanted, content, method);
        entry.flags = method == 14 ? 2 : 0;
        WriteArchive(entry);
        SetAssetLimits({content.size() - 1, 1032});
        for (const Route& route : WholeRoutes())
            EXPECT_FALSE(route.load(Wanted)) << route.name << ": served one byte above the limit";
        const LookupReport report = ExplainLookup(Wanted);
        EXPECT_EQ(report.places.back().refusal, Refusal::AboveWholeAssetLimit);
        EXPECT_NE(ToText(report).find("AssetLimits::wholeAssetBytes"), std::string::npos) << ToText(report);
        AssetStream stream(Wanted);
        EXPECT_TRUE(stream.IsOpen()) << "a stream has no whole-asset limit";

        SetAssetLimits({content.size(), 1032});
        for (const Route& route : WholeRoutes())
            EXPECT_TRUE(route.load(Wanted)) << route.name << ": refused at the limit";
    }
    std::filesystem::remove("Data.zip");
    WriteFile(Wanted, content);
    SetAssetLimits({1, 0});
    for (const Route& route : WholeRoutes())
        EXPECT_TRUE(route.load(Wanted)) << route.name << ": a loose file refused";
}
} // namespace
