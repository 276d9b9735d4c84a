// bzip2, LZMA, xz and Zstandard entries: each read exactly, whole, streamed
// and at random, in bounded memory; written by the libraries, by Python's
// zipfile and by 7-Zip; and lying data refused on every route.
#include "AssetStream.hpp"
#include "Compress.hpp"
#include "CountingHeap.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace assetloader;

namespace
{
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
const std::string Wanted = "Data/wanted.bin";

void WriteArchive(RawEntry entry)
{
    RawArchive archive;
    archive.entries = {{"Data/before.txt", "an entry before"}, std::move(entry)};
    WriteFile("Data.zip", BuildZip(archive));
}

// The whole entry through a stream, in 64 KiB reads; empty when a Read fails.
std::optional<std::string> StreamThrough(const std::string& name)
{
    AssetStream stream(name);
    if (!stream.IsOpen())
        return std::nullopt;
    std::string bytes, buffer(64 * KiB, '\0');
    for (;;)
    {
        const std::int64_t got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, 0, static_cast<std::size_t>(got));
    }
}

// Whether a stream reads the entry through as `content`, in 64 KiB reads,
// holding nothing of its own beyond its buffer: "" or what went wrong.
std::string StreamMismatch(const std::string& name, const std::string& content)
{
    AssetStream stream(name);
    std::string buffer(64 * KiB, '\0');
    for (std::size_t at = 0;;)
    {
        const std::int64_t got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (got < 0)
            return "Read failed at " + std::to_string(at);
        if (got == 0)
            return at == content.size() ? "" : "ended at " + std::to_string(at);
        const auto length = static_cast<std::size_t>(got);
        if (content.compare(at, length, buffer, 0, length) != 0)
            return "other bytes at " + std::to_string(at);
        at += length;
    }
}

// Reads at random positions, back and forth, then the whole entry from the
// start: the first byte that is wrong, or "" when every read was right.
std::string ReadAtRandom(const std::string& name, const std::string& content)
{
    AssetStream stream(name);
    std::mt19937 random(7);
    std::string buffer(100 * KiB, '\0');
    for (int read = 0; read < 12; ++read)
    {
        const std::size_t at = content.empty() ? 0 : random() % content.size();
        const std::size_t length = std::min<std::size_t>(random() % buffer.size(), content.size() - at);
        if (stream.Seek(static_cast<std::int64_t>(at)) != static_cast<std::int64_t>(at))
            return "Seek(" + std::to_string(at) + ") failed";
        const std::int64_t got = stream.Read(buffer.data(), static_cast<std::int64_t>(length));
        if (got != static_cast<std::int64_t>(length) || buffer.compare(0, length, content, at, length) != 0)
            return "Read(" + std::to_string(length) + ") at " + std::to_string(at) + " gave other bytes";
    }
    stream.Seek(0);
    std::string all(content.size() + 1, '\0');
    const std::int64_t got = stream.Read(all.data(), static_cast<std::int64_t>(all.size()));
    all.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return all == content ? "" : "the whole read from the start gave other bytes";
}

struct Method
{
    const char* name;
    std::uint16_t number;
    std::uint16_t flags;
    // Compresses with the window named: small, so that the large entries are
    // far larger than it. bzip2's is its 100 kB block's 400 kB of tables.
    std::function<std::string(const std::string&)> compress;
    std::size_t window;
};

const std::vector<Method>& Methods()
{
    static const std::vector<Method> methods = {
        {"bzip2", 12, 0, [](const std::string& c) { return Bzip2(c, 1); }, 400 * KiB},
        {"LZMA, end marker", 14, 2, [](const std::string& c) { return Lzma(c, true, 64 * KiB); }, 64 * KiB},
        {"LZMA, no end marker", 14, 0, [](const std::string& c) { return Lzma(c, false, 64 * KiB); }, 64 * KiB},
        {"xz", 95, 0, [](const std::string& c) { return Xz(c, 0); }, 256 * KiB},
        {"Zstandard", 93, 0, [](const std::string& c) { return Zstd(c, 1); }, 512 * KiB},
        // Two frames, the second's header cut by the end of the stream's
        // first 64 KiB read of compressed bytes.
        {"Zstandard, a frame header across reads", 93, 0,
         [](const std::string& c) {
             const std::size_t first = std::min<std::size_t>(c.size(), 64 * KiB - 12);
             return ZstdRawFrame(c.substr(0, first), 17) + Zstd(c.substr(first), 1);
         },
         512 * KiB},
    };
    return methods;
}

TEST(Methods, EachIsReadExactlyOnEveryRoute)
{
    const ScratchDir scratch;
    const struct
    {
        const char* description;
        std::string content;
    } contents[] = {
        {"empty", ""},
        {"small", "a small asset"},
        {"incompressible", RandomBytes(200 * KiB, 1)},
        {"far larger than the window", AssetLikeBytes(3 * MiB, 2)},
    };
    for (const Method& method : Methods())
        for (const auto& content : contents)
        {
            SCOPED_TRACE(std::string(method.name) + ", " + content.description);
            RawEntry entry(Wanted, content.content, method.number);
            entry.flags = method.flags;
            entry.data = method.compress(content.content);
            WriteArchive(entry);

            EXPECT_TRUE(LookUp(Wanted).bytes == content.content) << "OpenFile";
            EXPECT_TRUE(ExplainLookup(Wanted).served);
            const std::size_t before = counting_heap::LiveBytes();
            counting_heap::ResetPeak();
            EXPECT_EQ(StreamMismatch(Wanted, content.content), "");
            // Its window, 96 KiB of buffers, and little more.
            EXPECT_LE(counting_heap::PeakBytes() - before, method.window + MiB);
            EXPECT_EQ(ReadAtRandom(Wanted, content.content), "");
        }
}

enum class Expect
{
    Serves,
    Fails,
};

TEST(Methods, LyingDataFailsOnEveryRoute)
{
    const ScratchDir scratch;
    const std::string content = AssetLikeBytes(300 * KiB, 3);
    const struct
    {
        const char* description;
        std::function<void(RawEntry&)> lie;
        Expect expect;
    } lies[] = {
        {"a byte flipped in the middle", [](RawEntry& e) { (*e.data)[e.data->size() / 2] ^= 0x20; }, Expect::Fails},
        {"the stream cut in half", [](RawEntry& e) { e.data->resize(e.data->size() / 2); }, Expect::Fails},
        {"a byte more than the recorded size",
         [&](RawEntry& e) { e.uncompressedSize = static_cast<std::uint32_t>(content.size() - 1); }, Expect::Fails},
        {"a byte fewer than the recorded size",
         [&](RawEntry& e) { e.uncompressedSize = static_cast<std::uint32_t>(content.size() + 1); }, Expect::Fails},
        {"a claim of 3 GiB", [](RawEntry& e) { e.uncompressedSize = 0xC0000000; }, Expect::Fails},
        {"trailing bytes after the stream", [](RawEntry& e) { *e.data += "trailing junk"; }, Expect::Fails},
    };
    for (const Method& method : Methods())
        for (const auto& lie : lies)
        {
            SCOPED_TRACE(std::string(method.name) + ", " + lie.description);
            RawEntry entry(Wanted, content, method.number);
            entry.flags = method.flags;
            entry.data = method.compress(content);
            lie.lie(entry);
            WriteArchive(entry);

            const std::size_t before = counting_heap::LiveBytes();
            counting_heap::ResetPeak();
            const Lookup whole = LookUp(Wanted);
            // No more than the compressed bytes and a window beyond what the entry holds.
            EXPECT_LE(counting_heap::PeakBytes() - before, content.size() + entry.data->size() + 65 * MiB);
            const std::optional<std::string> streamed = StreamThrough(Wanted);
            const LookupReport report = ExplainLookup(Wanted);
            if (lie.expect == Expect::Serves)
            {
                EXPECT_TRUE(whole.bytes == content) << "OpenFile";
                EXPECT_TRUE(streamed == content) << "streamed through";
                EXPECT_TRUE(report.served);
                continue;
            }
            EXPECT_FALSE(whole.bytes);
            EXPECT_FALSE(streamed);
            ASSERT_FALSE(report.served);
            EXPECT_NE(report.places.back().refusal, Refusal::None);
        }
}

// What a header may declare beyond what the entry needs: an LZMA dictionary
// is only ever allocated at the entry's size, a window above 64 MiB is
// refused by name before it is allocated.
TEST(Methods, DeclaredWindowsAreBounded)
{
    const ScratchDir scratch;
    const std::string content = AssetLikeBytes(100 * KiB, 4);
    std::string hugeDictionary = Lzma(content, true, 64 * KiB);
    const std::uint32_t gib = 1u << 30;
    for (int i = 0; i < 4; ++i)
        hugeDictionary[5 + i] = static_cast<char>(gib >> (8 * i)); // the properties' dictionary size
    const struct
    {
        const char* description;
        std::uint16_t method;
        std::string data;
        Refusal refusal; // None: served
        std::size_t heldAtMost;
        std::uint32_t claimed = 0; // the size the directory claims, if not the content's
    } rows[] = {
        {"LZMA declaring a 1 GiB dictionary", 14, hugeDictionary, Refusal::None, 2 * MiB},
        // A whole load refuses the claim by the asset limits, before the window.
        {"LZMA declaring a 1 GiB dictionary, 3 GiB claimed", 14, hugeDictionary, Refusal::AboveWholeAssetLimit, 2 * MiB,
         0xC0000000},
        {"Zstandard frame with a 64 MiB window", 93, ZstdRawFrame(content, 26), Refusal::None, 66 * MiB},
        {"Zstandard frame with a 128 MiB window", 93, ZstdRawFrame(content, 27), Refusal::WindowTooLarge, 2 * MiB},
        {"Zstandard frame with a 2 TiB window", 93, ZstdRawFrame(content, 41), Refusal::WindowTooLarge, 2 * MiB},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        RawEntry entry(Wanted, content, row.method);
        entry.data = row.data;
        if (row.claimed)
            entry.uncompressedSize = row.claimed;
        WriteArchive(entry);
        const std::size_t before = counting_heap::LiveBytes();
        counting_heap::ResetPeak();
        const Lookup whole = LookUp(Wanted);
        const std::optional<std::string> streamed = StreamThrough(Wanted);
        EXPECT_LE(counting_heap::PeakBytes() - before, row.heldAtMost);
        const LookupReport report = ExplainLookup(Wanted);
        EXPECT_EQ(report.places.back().refusal, row.refusal);
        if (row.refusal == Refusal::None)
        {
            EXPECT_TRUE(whole.bytes == content) << "OpenFile";
            EXPECT_TRUE(streamed == content) << "streamed through";
            continue;
        }
        EXPECT_FALSE(whole.bytes);
        EXPECT_FALSE(streamed);
        const bool window = row.refusal == Refusal::WindowTooLarge;
        EXPECT_EQ(ToText(report).find("window larger than the loader allows") != std::string::npos, window)
            << ToText(report);
    }
}

bool Installed(const std::string& program)
{
#ifdef _WIN32
    (void)program; // Linux programs, not under Wine
    return false;
#else
    return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
#endif
}

// Archives other writers make, with the same three files in each: read as
// those writers' own readers read them, or refused by the method's name.
TEST(Methods, OtherWritersArchivesAreRead)
{
    const ScratchDir scratch;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Data/level.txt", AssetLikeBytes(300 * KiB, 5)},
        {"Data/small.txt", "a small one"},
        {"Data/empty.txt", ""},
    };
    for (const auto& [name, bytes] : files)
        WriteFile(name, bytes);
    const char* const python = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, sys.argv[2])) as z:\n"
                               "    for name in sys.argv[3:]: z.write(name)\n";
    const struct
    {
        const char* description;
        std::vector<std::string> argv;
        const char* refusedAs; // null: every file is served
    } writers[] = {
        {"Python's zipfile, bzip2", {"python3", "-c", python, "Data.zip", "ZIP_BZIP2"}, nullptr},
        {"Python's zipfile, LZMA", {"python3", "-c", python, "Data.zip", "ZIP_LZMA"}, nullptr},
        {"7z, bzip2", {"7z", "a", "-tzip", "-mm=BZip2", "Data.zip"}, nullptr},
        {"7z, LZMA", {"7z", "a", "-tzip", "-mm=LZMA", "Data.zip"}, nullptr},
        {"7z, LZMA with an end marker", {"7z", "a", "-tzip", "-mm=LZMA:eos", "Data.zip"}, nullptr},
        {"7z, xz", {"7z", "a", "-tzip", "-mm=XZ", "Data.zip"}, nullptr},
        {"7z, PPMd", {"7z", "a", "-tzip", "-mm=PPMd", "Data.zip"}, "method 98 (PPMd)"},
        {"7z, Deflate64", {"7z", "a", "-tzip", "-mm=Deflate64", "Data.zip"}, "method 9 (Deflate64)"},
    };
    for (const auto& writer : writers)
    {
        SCOPED_TRACE(writer.description);
        if (!Installed(writer.argv[0]))
        {
            std::cout << "[ SKIPPED  ] " << writer.description << ": " << writer.argv[0] << " is not installed\n";
            continue;
        }
        std::filesystem::remove("Data.zip");
        std::vector<std::string> argv = writer.argv;
        for (const auto& file : files)
            argv.push_back(file.first);
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // The files themselves go, so that the archive serves.
        const std::filesystem::path folder = "Data";
        std::filesystem::rename(folder, "Data.aside");
        for (const auto& [name, bytes] : files)
        {
            SCOPED_TRACE(name);
            const LookupReport report = ExplainLookup(name);
            if (writer.refusedAs && bytes.size() > 1000) // writers store what does not shrink
            {
                EXPECT_NE(ToText(report).find(writer.refusedAs), std::string::npos) << ToText(report);
                continue;
            }
            EXPECT_TRUE(LookUp(name).bytes == bytes) << "OpenFile";
            EXPECT_TRUE(StreamThrough(name) == bytes) << "streamed through";
        }
        std::filesystem::rename("Data.aside", folder);
    }
}
} // namespace
