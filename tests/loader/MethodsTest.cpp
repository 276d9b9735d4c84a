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
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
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
        // Two frames, the first ending exactly where the stream's first 64 KiB
        // read of compressed bytes does (a raw frame's 9 bytes of headers).
        {"Zstandard, a frame ending at a read's end", 93, 0,
         [](const std::string& c) {
             const std::size_t first = std::min<std::size_t>(c.size(), 64 * KiB - 9);
             return ZstdRawFrame(c.substr(0, first), 17) + Zstd(c.substr(first), 1);
         },
         512 * KiB},
        // Two frames, the first's content ending where a 64 KiB Read does.
        {"Zstandard, a frame's content ending at a Read's end", 93, 0,
         [](const std::string& c) {
             const std::size_t first = std::min<std::size_t>(c.size(), 64 * KiB);
             return ZstdRawFrame(c.substr(0, first), 17) + Zstd(c.substr(first), 1);
         },
         512 * KiB},
        // Frames of 100 KiB each declaring a window larger than the entry: a
        // stream decodes them in a room of the entry's size.
        {"Zstandard, frames declaring 128 MiB windows", 93, 0,
         [](const std::string& c) {
             std::string frames = ZstdRawFrame(c.substr(0, 100 * KiB), 27);
             for (std::size_t at = 100 * KiB; at < c.size(); at += 100 * KiB)
                 frames += ZstdRawFrame(c.substr(at, 100 * KiB), 27);
             return frames;
         },
         3 * MiB},
        // Blocks of 1 MiB, each a restart point of the stream's: its index is
        // checked after a seek back too.
        {"xz, blocks of 1 MiB", 95, 0, [](const std::string& c) { return XzBlocks(c, MiB); }, 256 * KiB},
        // As the xz tool reads them: stream padding between.
        {"xz, two streams", 95, 0,
         [](const std::string& c) {
             return Xz(c.substr(0, c.size() / 2), 0) + std::string(4, '\0') + Xz(c.substr(c.size() / 2), 0);
         },
         256 * KiB},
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

// No compressed bytes at all is no stream in any method, whatever size is
// recorded: refused on every route, with nothing read before the data's start
// (a null input handed to the decoder).
TEST(Methods, NoCompressedBytesAreRefused)
{
    const ScratchDir scratch;
    for (const Method& method : Methods())
        for (const std::string content : {"", "claimed"})
        {
            SCOPED_TRACE(std::string(method.name) + ", " + std::to_string(content.size()) + " bytes recorded");
            RawEntry entry(Wanted, content, method.number);
            entry.flags = method.flags;
            entry.data = "";
            WriteArchive(entry);
            EXPECT_FALSE(LookUp(Wanted).bytes) << "OpenFile";
            EXPECT_FALSE(StreamThrough(Wanted)) << "streamed through";
            const LookupReport report = ExplainLookup(Wanted);
            ASSERT_FALSE(report.served);
            EXPECT_NE(report.places.back().refusal, Refusal::None);
        }
}

// LZMA data whose properties declare a dictionary of `dictionary` bytes.
std::string LzmaDeclaring(const std::string& content, std::uint32_t dictionary)
{
    std::string data = Lzma(content, true, 64 * KiB, 0);
    for (int i = 0; i < 4; ++i)
        data[5 + static_cast<std::size_t>(i)] = static_cast<char>(dictionary >> (8 * i));
    return data;
}

// An .xz stream whose one block declares the dictionary LZMA2's byte `code`
// says (30: 128 MiB, 37: 1.5 GiB), its header's CRC made true.
std::string XzDeclaring(const std::string& content, unsigned char code)
{
    std::string data = Xz(content, 0);
    // Stream header (12 bytes), then the block header: its size, flags (one
    // filter; bits 6 and 7, sizes that follow as varints), then LZMA2's id,
    // its properties' size and the dictionary byte.
    const std::size_t header = 12, headerSize = (static_cast<unsigned char>(data[header]) + 1u) * 4;
    const auto flags = static_cast<unsigned char>(data[header + 1]);
    std::size_t at = header + 2;
    for (int size = 0; size < ((flags & 0x40) != 0) + ((flags & 0x80) != 0); ++size)
        while (static_cast<unsigned char>(data[at++]) & 0x80)
            ;
    if ((flags & 0x3f) != 0 || data.compare(at, 2, "\x21\x01", 2) != 0)
        throw std::logic_error("XzDeclaring: not the block header xz's preset 0 writes");
    data[at + 2] = static_cast<char>(code);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + header);
    const auto crc = static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(headerSize - 4)));
    std::string crcBytes;
    PutLittle(crcBytes, crc, 4);
    data.replace(header + headerSize - 4, 4, crcBytes);
    return data;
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

// What a header may declare beyond what the entry needs: within an entry of
// at most 64 MiB, any window or dictionary is read in memory of the entry's
// size, as no match reaches further back than its content; in a larger one a
// window above 64 MiB is refused by name before it is allocated, while one of
// exactly 64 MiB is read.
TEST(Methods, DeclaredWindowsAreBounded)
{
    const ScratchDir scratch;
    const std::string content = AssetLikeBytes(100 * KiB, 4);
    const std::string six = "6bytes";
    // Entries claiming above 64 MiB hold as many compressed bytes as content:
    // no ratio a load would find suspect.
    const std::string noise = RandomBytes(100 * KiB, 5);
    const std::string big(64 * MiB, 'a');
    const std::uint32_t aboveWhole = 65 * MiB;
    std::string lzmaPropertiesSize = Lzma(content, true, 64 * KiB);
    lzmaPropertiesSize[3] = 1; // 0x0105
    struct Row
    {
        std::string description;
        std::uint16_t method;
        const std::string& content;
        std::string data;
        Refusal refusal;           // None: served
        std::size_t streamHolds;   // at most, while streamed through; a whole load holds the content beside it
        std::uint32_t claimed = 0; // the size the directory claims, if not the content's
    };
    std::vector<Row> rows = {
        {"LZMA declaring a 1 GiB dictionary", 14, content, LzmaDeclaring(content, 1u << 30), Refusal::None, 2 * MiB},
        // A whole load refuses the claim by the asset limits, before the window.
        {"LZMA declaring a 1 GiB dictionary, 3 GiB claimed", 14, content, LzmaDeclaring(content, 1u << 30),
         Refusal::AboveWholeAssetLimit, 2 * MiB, 0xC0000000},
        {"LZMA declaring a dictionary of exactly 64 MiB, an entry of 64 MiB", 14, big, LzmaDeclaring(big, 64 * MiB),
         Refusal::None, 66 * MiB},
        {"LZMA, its properties' size 0x0105", 14, content, lzmaPropertiesSize, Refusal::DecodeBroken, 2 * MiB},
        {"Zstandard frame with a 64 MiB window", 93, content, ZstdRawFrame(content, 26), Refusal::None, 2 * MiB},
        {"Zstandard frame with a 128 MiB window", 93, content, ZstdRawFrame(content, 27), Refusal::None, 2 * MiB},
        {"Zstandard frame with a 128 MiB window, 6 bytes", 93, six, ZstdRawFrame(six, 27), Refusal::None, 2 * MiB},
        {"Zstandard frame with a 128 MiB window, above 64 MiB claimed", 93, noise, ZstdRawFrame(noise, 27),
         Refusal::WindowTooLarge, 2 * MiB, aboveWhole},
        // Beyond the 2 GiB libzstd reads at all.
        {"Zstandard frame with a 2 TiB window", 93, content, ZstdRawFrame(content, 41), Refusal::WindowTooLarge,
         2 * MiB},
        {"xz block declaring a 128 MiB dictionary", 95, content, XzDeclaring(content, 30), Refusal::None, 2 * MiB},
        {"xz block declaring a 128 MiB dictionary, 6 bytes", 95, six, XzDeclaring(six, 30), Refusal::None, 2 * MiB},
        {"xz block declaring a 1.5 GiB dictionary", 95, content, XzDeclaring(content, 37), Refusal::None, 2 * MiB},
        {"xz block declaring a 128 MiB dictionary, above 64 MiB claimed", 95, noise, XzDeclaring(noise, 30),
         Refusal::WindowTooLarge, 2 * MiB, aboveWhole},
    };
    // What the tools write to a pipe asked for a large window: zstd's frame
    // with no content size and 128 MiB declared, xz's block declaring 128 MiB.
    WriteFile("six", six);
    const struct
    {
        const char* program;
        std::uint16_t method;
        const char* command;
    } tools[] = {
        {"zstd", 93, "zstd -q -1 --long=27 -c < six > six.out"},
        {"xz", 95, "xz --lzma2=dict=128MiB -c < six > six.out"},
    };
    for (const auto& tool : tools)
    {
        if (!Installed(tool.program))
        {
            std::cout << "[ SKIPPED  ] " << tool.command << ": " << tool.program << " is not installed\n";
            continue;
        }
        const ProgramRun run = RunProgram({"sh", "-c", tool.command});
        ASSERT_EQ(run.status, 0) << run.err;
        rows.push_back({std::string(tool.command) + ", 6 bytes", tool.method, six, ReadWholeFile("six.out"),
                        Refusal::None, 2 * MiB});
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.description);
        RawEntry entry(Wanted, row.content, row.method);
        entry.data = row.data;
        if (row.claimed)
            entry.uncompressedSize = row.claimed;
        WriteArchive(entry);
        const std::size_t before = counting_heap::LiveBytes();
        const std::size_t size = row.claimed ? row.claimed : row.content.size();
        counting_heap::ResetPeak();
        const Lookup whole = LookUp(Wanted);
        EXPECT_LE(counting_heap::PeakBytes() - before, size + row.data.size() + row.streamHolds) << "OpenFile";
        const std::size_t beforeStream = counting_heap::LiveBytes(); // the whole load's bytes kept
        counting_heap::ResetPeak();
        const std::string streamed = StreamMismatch(Wanted, row.content);
        EXPECT_LE(counting_heap::PeakBytes() - beforeStream, row.streamHolds) << "streamed through";
        const LookupReport report = ExplainLookup(Wanted);
        EXPECT_EQ(report.places.back().refusal, row.refusal);
        if (row.refusal == Refusal::None)
        {
            EXPECT_TRUE(whole.bytes == row.content) << "OpenFile";
            EXPECT_EQ(streamed, "");
            continue;
        }
        EXPECT_FALSE(whole.bytes);
        EXPECT_NE(streamed, "");
        const bool named = row.refusal != Refusal::WindowTooLarge ||
                           ToText(report).find("window larger than the loader allows") != std::string::npos;
        EXPECT_TRUE(named) << ToText(report);
    }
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

// A stream that has read an entry through goes back by its restart points,
// and reads on from there to the end:
// once the entry's first compressed bytes (its first header, where a
// decoder that begins again there fails) are overwritten on disk, a seek
// back near the end still reads the content where the method gives points
// (deflate's blocks, Zstandard's frames, xz's blocks), and no longer can where the
// decoder begins again at the first byte.
TEST(Methods, ASeekBackBeginsAtTheLastRestartPoint)
{
    const ScratchDir scratch;
    const std::string content = AssetLikeBytes(5 * MiB, 9);
    std::string frames;
    for (std::size_t at = 0; at < content.size(); at += MiB)
        frames += Zstd(content.substr(at, MiB), 1);
    const struct
    {
        const char* what;
        std::uint16_t method;
        std::string data;
        bool restarts; // whether the seek back is served from a point
    } rows[] = {
        {"deflate", 8, Deflate(content, 6), true},
        {"Zstandard, frames of 1 MiB", 93, frames, true},
        {"Zstandard, one frame", 93, Zstd(content, 1), false},
        {"xz, blocks of 1 MiB", 95, XzBlocks(content, MiB), true},
        {"xz, one block", 95, Xz(content, 0), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RawEntry entry(Wanted, content, row.method);
        entry.data = row.data;
        WriteArchive(entry);
        AssetStream stream(Wanted);
        std::string buffer(64 * KiB, '\0');
        std::int64_t got = 0;
        for (std::size_t at = 0; at < content.size(); at += static_cast<std::size_t>(got))
            ASSERT_GT(got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size())), 0);

        std::fstream file("Data.zip", std::ios::in | std::ios::out | std::ios::binary);
        const std::string archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t data = archive.find(row.data);
        ASSERT_NE(data, std::string::npos);
        file.seekp(static_cast<std::streamoff>(data));
        file.write(std::string(4 * KiB, '\x55').data(), 4 * KiB);
        file.close();

        const std::size_t back = content.size() - 300 * KiB;
        ASSERT_EQ(stream.Seek(static_cast<std::int64_t>(back)), static_cast<std::int64_t>(back));
        got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        const bool served =
            got == static_cast<std::int64_t>(buffer.size()) && content.compare(back, buffer.size(), buffer) == 0;
        EXPECT_EQ(served, row.restarts) << "the Read gave " << got;
        if (!served)
            continue;
        // On to the end, where the stream's end is checked again (xz's index
        // too, with the blocks before the point).
        std::size_t at = back + buffer.size();
        while ((got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))) > 0)
            at += static_cast<std::size_t>(got);
        EXPECT_EQ(got, 0) << "a Read at " << at << " failed";
        EXPECT_EQ(at, content.size());
    }
}
} // namespace
