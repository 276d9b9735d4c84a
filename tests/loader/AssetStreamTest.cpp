// AssetStream: the same lookup as OpenFile, the same bytes in any order of
// reads and seeks, faults found on the way and never a wrong byte before them.
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
const std::string Wanted = "Data/wanted.bin";

// The same size and seed give the same bytes in every run, since the C++ standard fixes what
// mt19937 yields; a failure can be repeated. Deflate gains next to nothing on such bytes, so it
// falls back to stored blocks.
std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// How many bytes of content the first `length` bytes of a deflate stream
// give: those are right whatever comes after them.
std::size_t InflatedBefore(const std::string& deflated, std::size_t length)
{
    z_stream stream{};
    // Negative window bits make zlib expect raw deflate data, with no zlib header or checksum
    // around it, which is how a zip entry holds it.
    inflateInit2(&stream, -MAX_WBITS);
    std::string out(64 * KiB, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(length);
    std::size_t total = 0;
    int result = Z_OK;
    // Z_OK means only that inflate made some progress. The loop ends on Z_BUF_ERROR once the given
    // input is used up, on Z_STREAM_END if the stream was whole, or on a data error. Each turn
    // writes over the same 64 KiB, since only the count of bytes is wanted.
    while (result == Z_OK)
    {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    return total;
}

// Deflated content above 64 KiB is compressed here at level 1, and `data` then holds the result.
// For anything smaller, or stored, `data` is left as RawEntry's constructor made it, so a test
// that dereferences it needs content above that size.
RawEntry Entry(const std::string& content, std::uint16_t method)
{
    RawEntry entry(Wanted, content, method);
    if (method == 8 && content.size() > 64 * KiB)
        entry.data = Deflate(content, 1);
    return entry;
}

// The wanted entry sits between two others, so its data does not start at the archive's beginning
// and a read running past its end would meet other bytes rather than the end of the file.
std::string ArchiveOf(RawEntry entry)
{
    RawArchive archive;
    archive.entries = {{"Data/before.txt", "an entry before"}, std::move(entry), {"Data/after.txt", "one after"}};
    return BuildZip(archive);
}

// What reading a stream at random gave: the first thing that was wrong, and
// whether a Read failed.
struct Outcome
{
    // Empty as long as nothing was wrong. A failed Read is not in itself wrong: the caller decides
    // whether the entry was meant to fail.
    std::string wrong;
    bool failed = false;
};

// Reads `stream` in seeded random chunks with random seeks, backwards too,
// then once through from the start. Every Read must give as many bytes as
// there are left, up to the size asked for, and every byte below `rightBefore`
// must be the content's; once a Read has returned -1, every Read and Seek
// must, and the position stays.
Outcome ReadAtRandom(AssetStream& stream, const std::string& content, unsigned seed, int operations,
                     std::uint64_t rightBefore)
{
    std::mt19937_64 random(seed);
    const auto size = static_cast<std::uint64_t>(stream.GetSize());
    Outcome outcome;
    // Starts where the stream stands, not at 0, so a second call on the same stream goes on from
    // the end at which the first one left it.
    std::uint64_t position = static_cast<std::uint64_t>(stream.Tell());
    std::vector<char> buffer;
    // Keeps the first message only, as later ones may just follow from it.
    auto wrong = [&outcome](const std::string& what) {
        if (outcome.wrong.empty())
            outcome.wrong = what;
    };
    auto seek = [&](std::uint64_t to) {
        // `position` is the test's own idea of where the stream is. It moves only when Seek
        // succeeds, so a refused Seek that moved the stream shows up at the next Read.
        const std::int64_t got = stream.Seek(static_cast<std::int64_t>(to));
        if (outcome.failed && got != -1)
            wrong("Seek(" + std::to_string(to) + ") after a failed Read gave " + std::to_string(got));
        if (!outcome.failed && got != static_cast<std::int64_t>(to))
            wrong("Seek(" + std::to_string(to) + ") gave " + std::to_string(got));
        if (got >= 0)
            position = to;
    };
    auto read = [&](std::uint64_t want) {
        // The filler wipes out what an earlier Read left, so bytes that Read counts but does not
        // write are found as wrong. At least one byte is kept so that a Read of 0 bytes still gets
        // a real pointer.
        buffer.assign(std::max<std::uint64_t>(want, 1), '\x5a');
        const std::int64_t got = stream.Read(buffer.data(), static_cast<std::int64_t>(want));
        const std::string at = "Read(" + std::to_string(want) + ") at " + std::to_string(position);
        if (got < 0)
        {
            // -1 is the one negative result allowed. It marks the outcome as failed and leaves
            // `position` alone; from here on every call is expected to give -1.
            if (got != -1)
                wrong(at + " gave " + std::to_string(got));
            outcome.failed = true;
            return;
        }
        if (outcome.failed)
            return wrong(at + " gave " + std::to_string(got) + " after a failed Read");
        // A short read counts as wrong even in the middle of the content: with 100 bytes left,
        // asking for 300 must give 100, and asking for 40 must give 40.
        if (static_cast<std::uint64_t>(got) != std::min(want, size - position))
            return wrong(at + " gave " + std::to_string(got) + " bytes");
        // A faulty entry may record a size larger than its content, so the comparison is also held
        // to the content's own length.
        const std::uint64_t limit = std::min<std::uint64_t>(rightBefore, content.size());
        // How many of the bytes just read must match. With a limit of 1000, a Read of 200 bytes at
        // 900 has its first 100 compared; one at 1100 has none compared, though its length was
        // still checked above.
        const std::size_t right =
            position >= limit
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), limit - position));
        const auto served = buffer.begin() + static_cast<std::ptrdiff_t>(right);
        // The start is clamped because a stream whose recorded size is one byte up can stand one
        // past the content's end, where the iterator would be out of range.
        const auto diverges = std::mismatch(
            buffer.begin(), served,
            content.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, content.size())));
        if (diverges.first != served)
            return wrong(at + ": wrong byte at " +
                         std::to_string(position + static_cast<std::uint64_t>(diverges.first - buffer.begin())));
        position += static_cast<std::uint64_t>(got);
        if (stream.Tell() != static_cast<std::int64_t>(position))
            wrong(at + ": Tell() gives " + std::to_string(stream.Tell()));
    };
    // An upper bound is picked first and then a size from 0 up to it, so tiny and empty reads come
    // up often beside large ones. A single draw up to 1 MiB would hardly ever give them.
    const std::uint64_t chunkSizes[] = {0, 1, 100, 70 * KiB, MiB};
    // A wrong result stops the loop but a failed Read does not: the operations left over then
    // check that the stream stays failed.
    for (int i = 0; i < operations && outcome.wrong.empty(); ++i)
    {
        switch (random() % 4)
        {
        case 0: seek(random() % (size + 1)); break;
        // Steps back by less than 3 MiB and never below 0: at position 10 the divisor is 11, so
        // the step is 0 to 10. Half of all operations are reads, a quarter are seeks anywhere, the
        // end included, and a quarter are these.
        case 1: seek(position - random() % std::min<std::uint64_t>(position + 1, 3 * MiB)); break;
        default: read(random() % (chunkSizes[random() % std::size(chunkSizes)] + 1)); break;
        }
    }
    // The random part may have left some bytes unread. One pass from the start reaches them all,
    // so a fault that shows only once everything is read, such as a wrong CRC, cannot slip by.
    seek(0);
    // Ends in every case: a Read either moves `position` on, marks the failure or sets `wrong`,
    // since giving 0 bytes before the end is itself wrong.
    while (outcome.wrong.empty() && position < size && !outcome.failed)
        read(64 * KiB);
    read(64 * KiB); // 0 at the end, or -1 once failed
    return outcome;
}

// Reads in one call from where the stream stands, so it expects a stream at its start, and leaves
// it at its end. A failed or short Read gives a text with its result instead, which a comparison
// with the content then prints.
std::string ReadWhole(AssetStream& stream)
{
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.GetSize(), 0)), '\0');
    const std::int64_t got = stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return got == static_cast<std::int64_t>(bytes.size()) ? bytes : "(Read gave " + std::to_string(got) + ")";
}

// Opens a stream, capturing what it prints.
std::string OpenCapturing(AssetStream& stream, const std::string& name, bool& opened)
{
    // gtest captures stdout for one caller at a time, so nothing else may be capturing when this
    // is called.
    testing::internal::CaptureStdout();
    opened = stream.Open(name);
    return testing::internal::GetCapturedStdout();
}

struct BytesRow
{
    std::string what;
    std::string content;
    std::string archive; // Data.zip
    bool loose = false;  // the content is also the loose file Data/wanted.bin
    int operations = 200;
};

TEST(AssetStream, ServesOpenFilesBytesInAnyOrderOfReadsAndSeeks)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string assetLike = AssetLikeBytes(5 * MiB, 1), noise = Noise(3 * MiB, 2), zeros(20 * MiB, '\0');
    const std::string small = AssetLikeBytes(300 * KiB, 3), large = AssetLikeBytes(64 * MiB, 4);

    RawEntry zip64 = Entry(AssetLikeBytes(2 * MiB, 5), 8);
    zip64.zip64 = zip64.zip64Offset = true;
    RawArchive zip64Archive;
    zip64Archive.entries = {{"Data/before.txt", "an entry before"}, zip64};
    zip64Archive.zip64End = true;
    RawEntry zip64Stored = Entry(small, 0);
    zip64Stored.zip64 = zip64Stored.zip64Offset = true;

    // A data descriptor after the data; the local header's CRC and sizes are 0.
    RawEntry described = Entry(AssetLikeBytes(MiB, 6), 8);
    described.flags = 8;
    // Taken before the descriptor is appended to `data` below, so that its 16 bytes are not
    // counted as compressed data. Entry has filled `data` because 1 MiB is above its 64 KiB
    // threshold.
    described.compressedSize = static_cast<std::uint32_t>(described.data->size());
    described.localCrc = described.localUncompressedSize = 0;
    std::string descriptor;
    // The descriptor's four fields, in the order the zip format gives them: signature, CRC,
    // compressed size, uncompressed size, each of 4 bytes with the lowest first.
    PutLittle(descriptor, 0x08074b50, 4);
    PutLittle(descriptor, Crc32(described.content), 4);
    PutLittle(descriptor, described.data->size(), 4);
    PutLittle(descriptor, described.content.size(), 4);
    *described.data += descriptor;

    RawArchive junk;
    junk.prefix = Noise(5000, 7);
    junk.entries = {Entry(small, 8)};

    // In the loose file's row the entry holds other bytes, "packed", so a stream that took the
    // archive's entry instead of the file would be caught.
    const BytesRow rows[] = {
        {"stored entry", small, ArchiveOf(Entry(small, 0))},
        {"deflated entry of 5 MiB, past restart points", assetLike, ArchiveOf(Entry(assetLike, 8))},
        {"deflated noise: stored blocks, 3 MiB", noise, ArchiveOf(Entry(noise, 8))},
        {"deflated zeros: blocks of 4 MiB, 20 MiB", zeros, ArchiveOf(Entry(zeros, 8))},
        {"empty, stored", "", ArchiveOf(Entry("", 0))},
        {"empty, deflated", "", ArchiveOf(Entry("", 8))},
        {"one byte, stored", "x", ArchiveOf(Entry("x", 0))},
        {"one byte, deflated", "x", ArchiveOf(Entry("x", 8))},
        {"Zip64 placeholder sizes and offset, Zip64 end record", zip64.content, BuildZip(zip64Archive)},
        {"Zip64 placeholders, stored", small, ArchiveOf(zip64Stored)},
        {"data descriptor", described.content, ArchiveOf(described)},
        {"junk before the archive", small, BuildZip(junk)},
        {"loose file, over an entry of the same name", small, ArchiveOf(Entry("packed", 8)), true},
        {"deflated entry of 64 MiB", large, ArchiveOf(Entry(large, 8)), false, 60},
    };
    // Counted up before each pass: the first row runs with seeds 101 and 102, the second with 103
    // and 104. A row put in or taken out changes the seeds of all rows after it.
    unsigned seed = 100;
    for (const BytesRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteFile("Data.zip", row.archive);
        std::error_code ignored;
        // A loose file left by an earlier row would be served in place of this row's entry. Having
        // none to remove is no error.
        fs::remove(Wanted, ignored);
        if (row.loose)
            WriteFile(Wanted, row.content);
        // OpenFile is the yardstick for the stream. If it does not give the row's content, the
        // archive was built wrongly and comparing the stream with it would show nothing, so the
        // test stops here.
        const Lookup whole = LookUp(Wanted);
        ASSERT_TRUE(whole.bytes == row.content) << "OpenFile does not serve the entry: " << whole.output;

        AssetStream stream(Wanted);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.GetSize(), static_cast<std::int64_t>(row.content.size()));
        // The second pass uses the same stream, with all that the first one left in it, and starts
        // at the end of the content.
        for (unsigned pass = 0; pass < 2; ++pass)
        {
            const Outcome outcome = ReadAtRandom(stream, *whole.bytes, ++seed, row.operations, row.content.size());
            EXPECT_EQ(outcome.wrong, "") << "seed " << seed;
            EXPECT_FALSE(outcome.failed) << "seed " << seed;
        }
    }
}

// Where OpenFile serves, the stream opens; where it finds nothing or refuses
// before reading data, the stream does not open and prints the same line.
TEST(AssetStream, LooksNamesUpAsOpenFileDoes)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    // "Data/" is 5 bytes, so the names come to 255 and 256. Both are in the archive, and the
    // expected result is whatever OpenFile does with each; the test fixes no limit of its own.
    const std::string name255 = "Data/" + std::string(250, 'n'), name256 = "Data/" + std::string(251, 'n');
    RawArchive archive;
    archive.entries = {{"Data/Test.PNG", "first match"},
                       {"Data/test.png", "second match"},
                       {"Data/on-both.txt", "from archive"},
                       {"Data/stored.txt", "stored, not deflated", 0},
                       {"Data/sub/file.txt", "in a subfolder"},
                       {"Data/dir-on-disk", "entry behind a directory"},
                       {name255, "255-byte name"},
                       {name256, "256-byte name"},
                       {"Data/ppmd.bin", "a method the loader does not read", 98},
                       {"Data/encrypted.bin", "encrypted", 0}};
    // Bit 0 of a zip entry's flags marks it as encrypted. This relies on "Data/encrypted.bin"
    // being the last entry in the list above.
    archive.entries.back().flags = 1;
    WriteFile("Data.zip", BuildZip(archive));
    WriteFile("Data/on-both.txt", "from disk");
    WriteFile("Data/empty-on-disk.txt", "");
    fs::create_directories("Data/dir-on-disk");
    const char* names[] = {
        "Data/on-both.txt",    "Data/empty-on-disk.txt", "Data/stored.txt",    "Data/test.png", "DATA/TEST.png",
        "Data\\sub\\file.txt", "Data/x/../sub/file.txt", "Data/dir-on-disk",   name255.c_str(), name256.c_str(),
        "Data/missing.png",    "Data/ppmd.bin",          "Data/encrypted.bin", "Data",          ""};
    for (const char* name : names)
    {
        SCOPED_TRACE(std::string("name: \"") + name + '"');
        const Lookup whole = LookUp(name);
        AssetStream stream;
        bool opened = false;
        // Both texts are compared even when the name is found, so a stream that opens but prints
        // something OpenFile does not is caught too.
        EXPECT_EQ(OpenCapturing(stream, name, opened), whole.output);
        EXPECT_EQ(opened, whole.bytes.has_value());
        EXPECT_EQ(stream.IsOpen(), opened);
        if (opened && whole.bytes)
        {
            EXPECT_EQ(ReadWhole(stream), *whole.bytes);
        }
    }

    ArchivePath = nullptr;
    AssetStream stream;
    bool opened = false;
    EXPECT_EQ(OpenCapturing(stream, "Data/test.png", opened), "Can't open file: Data/test.png\n");
    EXPECT_FALSE(opened);
    // ArchivePath is global and outlives the test, so the null is not left behind.
    ArchivePath = "Data.zip";
}

TEST(AssetStream, SeeksWithinTheContentOnly)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string content = AssetLikeBytes(3 * MiB, 8);
    for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}})
    {
        SCOPED_TRACE(method ? "deflated" : "stored");
        WriteFile("Data.zip", ArchiveOf(Entry(content, method)));
        AssetStream stream(Wanted);
        const auto size = static_cast<std::int64_t>(content.size());
        // The rows' reads write here. Only one byte long, so a row that asks for more must stand
        // where no more than one byte is left.
        char byte = 0;
        struct Row
        {
            const char* what;
            std::function<std::int64_t()> call;
            std::int64_t result, tellAfter;
        };
        // The rows are one sequence on one stream, each starting where the one before left off.
        // "Read of the last byte" asks for 100 bytes into a single char and depends on the
        // Seek(size - 1) before it. A Read of -1 bytes is refused without failing the stream: the
        // Read after it succeeds.
        const Row rows[] = {
            {"GetSize", [&] { return stream.GetSize(); }, size, 0},
            {"Tell at the start", [&] { return stream.Tell(); }, 0, 0},
            {"Seek(size)", [&] { return stream.Seek(size); }, size, size},
            {"Read at the end", [&] { return stream.Read(&byte, 1); }, 0, size},
            {"Seek(size + 1)", [&] { return stream.Seek(size + 1); }, -1, size},
            {"Seek(-1)", [&] { return stream.Seek(-1); }, -1, size},
            {"Seek(size - 1)", [&] { return stream.Seek(size - 1); }, size - 1, size - 1},
            {"Read of the last byte", [&] { return stream.Read(&byte, 100); }, 1, size},
            {"Seek(0)", [&] { return stream.Seek(0); }, 0, 0},
            {"Read of 0 bytes", [&] { return stream.Read(&byte, 0); }, 0, 0},
            {"Read of -1 bytes", [&] { return stream.Read(&byte, -1); }, -1, 0},
            {"Read after that", [&] { return stream.Read(&byte, 1); }, 1, 1},
            {"Seek(INT64_MAX)", [&] { return stream.Seek(INT64_MAX); }, -1, 1},
            {"Seek(INT64_MIN)", [&] { return stream.Seek(INT64_MIN); }, -1, 1},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(row.call(), row.result);
            EXPECT_EQ(stream.Tell(), row.tellAfter);
        }
        // The last Read that gave a byte was the one at position 0, which replaced the content's
        // last byte read earlier.
        EXPECT_EQ(byte, content[0]);
    }
}

TEST(AssetStream, AStreamThatIsNotOpenGivesMinusOne)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    WriteFile("Data.zip", ArchiveOf(Entry("the wanted bytes", 8)));
    AssetStream moved(Wanted), closed(Wanted), failed(Wanted), reopened(Wanted);
    AssetStream movedTo(std::move(moved));
    closed.Close();
    // Starts as true so that the check below proves Open's result was stored.
    bool opened = true;
    // This stream was open on the wanted entry before; a failed Open must not leave it reading the
    // old one, which the "failed to open" row checks.
    EXPECT_EQ(OpenCapturing(failed, "Data/missing.bin", opened), "Can't open file: Data/missing.bin\n");
    EXPECT_FALSE(opened);
    char bytes[4] = {};
    // Moves the position to 4, without which a Tell() of 0 after reopening would prove nothing.
    ASSERT_EQ(reopened.Read(bytes, 4), 4);
    EXPECT_TRUE(reopened.Open(Wanted));
    EXPECT_EQ(reopened.Tell(), 0) << "Open starts afresh";
    EXPECT_EQ(ReadWhole(movedTo), "the wanted bytes");

    AssetStream never;
    struct Row
    {
        const char* what;
        AssetStream& stream;
    };
    const Row rows[] = {{"never opened", never}, {"moved from", moved}, {"closed", closed}, {"failed to open", failed}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(row.stream.IsOpen());
        EXPECT_EQ(row.stream.Read(bytes, 4), -1);
        // An open stream gives 0 for a Read of 0 bytes; one that is not open gives -1 even then.
        EXPECT_EQ(row.stream.Read(bytes, 0), -1);
        EXPECT_EQ(row.stream.Seek(0), -1);
        EXPECT_EQ(row.stream.Tell(), -1);
        EXPECT_EQ(row.stream.GetSize(), -1);
    }
    AssetStream assigned;
    assigned = std::move(movedTo);
    EXPECT_FALSE(movedTo.IsOpen());
    // ReadWhole had left the stream at its end, and "the wanted bytes" is 16 bytes long: move
    // assignment carries the position along.
    EXPECT_EQ(assigned.Tell(), 16);
}

// A row without a cut holds an archive that OpenFile refuses outright. A row with one starts from
// a good file, damaged only after the stream has opened it.
struct FaultRow
{
    std::string what;
    std::string content;        // the entry's bytes as they were made
    std::string archive;        // Data.zip
    std::uint64_t rightBefore;  // the bytes served below this must be the content's
    std::uint64_t cutAfterOpen; // Data.zip (or the loose file) is truncated to this once the stream is open; 0: not
    bool loose = false;         // the content is the loose file Data/wanted.bin
};

// Read in every order, a faulty entry fails before its end, and stays failed;
// before it fails, the bytes it serves are the entry's.
TEST(AssetStream, FailsOnFaultsOnTheWayAndStaysFailed)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string content = AssetLikeBytes(3 * MiB, 9);
    // The same call Entry makes for content of this size, so offsets into these bytes also hold
    // for the data inside the `good` archive. If the two came to differ, the flip and the cuts
    // would no longer match their `rightBefore`.
    const std::string deflated = Deflate(content, 1);
    const std::size_t flip = deflated.size() * 3 / 4;
    // Builds a proper entry first and then lets `change` spoil one thing about it, so each row has
    // a single fault.
    auto lying = [&](std::uint16_t method, std::function<void(RawEntry&)> change) {
        RawEntry entry = Entry(content, method);
        change(entry);
        return ArchiveOf(entry);
    };
    std::string flipped = deflated;
    // Flipping a bit with XOR changes the byte whatever its value was.
    flipped[flip] = static_cast<char>(flipped[flip] ^ 0x10);
    const std::string good = ArchiveOf(Entry(content, 8)), goodStored = ArchiveOf(Entry(content, 0));
    // The entry's data starts after "Data/before.txt"'s entry and its own local header.
    const std::size_t dataStart = good.find(Wanted) + Wanted.size();
    const std::size_t size = content.size();

    // For faults in the deflate data, `rightBefore` is what the undamaged part inflates to. Where
    // the data is right and only the CRC or a size lies, it reaches to the end of the content, or
    // to the recorded size if that is smaller: every byte served is right, and still the stream
    // has to fail.
    const FaultRow rows[] = {
        {"a flipped byte in the deflate data", content, lying(8, [&](RawEntry& e) { e.data = flipped; }),
         InflatedBefore(deflated, flip), 0},
        {"wrong CRC, deflated", content, lying(8, [](RawEntry& e) { e.crc = 0xdeadbeef; }), size, 0},
        {"wrong CRC, stored", content, lying(0, [](RawEntry& e) { e.crc = 0xdeadbeef; }), size, 0},
        {"wrong CRC, empty entry", "", ArchiveOf([] {
             RawEntry e(Wanted, "", 0);
             // The CRC-32 of no bytes is 0, so 1 is wrong. The failure has to come although there
             // is no byte to read.
             e.crc = 1;
             return e;
         }()),
         0, 0},
        {"deflate data cut short, the sizes saying so", content,
         lying(8, [&](RawEntry& e) { e.data = deflated.substr(0, deflated.size() / 2); }),
         InflatedBefore(deflated, deflated.size() / 2), 0},
        {"recorded size one byte up", content,
         lying(8, [&](RawEntry& e) { e.uncompressedSize = static_cast<std::uint32_t>(size + 1); }), size, 0},
        {"recorded size one byte down", content,
         lying(8, [&](RawEntry& e) { e.uncompressedSize = static_cast<std::uint32_t>(size - 1); }), size - 1, 0},
        {"bytes after the deflate stream", content, lying(8, [&](RawEntry& e) { e.data = deflated + "trailing"; }),
         size, 0},
        {"archive truncated while open, deflated", content, good, InflatedBefore(deflated, deflated.size() / 2),
         dataStart + deflated.size() / 2},
        {"archive truncated while open, stored", content, goodStored, size, dataStart + size / 2},
        {"loose file truncated while open", content, good, size, size / 2, true},
    };
    unsigned seed = 200;
    for (const FaultRow& row : rows)
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(row.what + ", seed " + std::to_string(++seed));
            WriteFile("Data.zip", row.archive);
            std::error_code ignored;
            fs::remove(Wanted, ignored);
            // The loose file's row skips the OpenFile check. For the others it shows that the
            // archive is as the row means it: refused when the fault is already in it, served when
            // the cut is still to come.
            if (row.loose)
                WriteFile(Wanted, row.content);
            else
                EXPECT_EQ(LookUp(Wanted).bytes.has_value(), row.cutAfterOpen != 0) << "OpenFile should refuse it";
            AssetStream stream(Wanted);
            ASSERT_TRUE(stream.IsOpen()) << "the checks before the data should pass";
            // Cut only once the stream is open, so the sizes it took from the headers promise more
            // than the file now holds.
            if (row.cutAfterOpen)
                fs::resize_file(row.loose ? fs::path(Wanted) : fs::path("Data.zip"), row.cutAfterOpen);
            const Outcome outcome = ReadAtRandom(stream, row.content, seed, 100, row.rightBefore);
            EXPECT_EQ(outcome.wrong, "");
            EXPECT_TRUE(outcome.failed) << "read to its end without failing";
            char byte = 0;
            // Seeking back to the start does not revive the stream, even though the bytes there
            // were right.
            EXPECT_EQ(stream.Seek(0), -1);
            EXPECT_EQ(stream.Read(&byte, 1), -1);
        }
}

// Reads out of order leave gaps; however many, the CRC has been checked by
// the time every byte has been read. A deflated entry may check it sooner,
// once every byte has been inflated; a stored one reads no more than asked,
// bar the gaps it fills when reads are scattered widely.
TEST(AssetStream, ChecksTheCrcOnceEveryByteHasBeenReadInAnyOrder)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string content = AssetLikeBytes(100 * 1000, 10);
    struct Row
    {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> reads; // position, length
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> scattered, backwards;
    // 37 and 50 have no common factor, so i * 37 % 50 takes each value from 0 to 49 once: 0, 37,
    // 24, 11, 48 and so on, giving positions 0, 74000, 48000, 22000, 96000. The 50 pieces of 2000
    // bytes cover the content exactly.
    for (std::int64_t i = 0; i < 50; ++i)
        scattered.emplace_back((i * 37 % 50) * 2000, 2000);
    for (std::int64_t i = 49; i >= 0; --i)
        backwards.emplace_back(i * 2000, 2000);
    // In each row the reads together must cover all 100000 bytes, and the last one must be what
    // completes them: with a wrong CRC the loop below expects that last Read to fail. In
    // "overlapping", the first two cover 0 to 6000 and the third the rest.
    const Row rows[] = {
        {"in order", {{0, 100000}}},
        {"the end first", {{90000, 10000}, {0, 90000}}},
        {"overlapping", {{1000, 5000}, {0, 3000}, {4000, 96000}}},
        {"50 pieces out of order", scattered},
        {"50 pieces backwards", backwards},
        {"twice over", {{0, 60000}, {0, 60000}, {50000, 50000}}},
    };
    for (bool stored : {true, false})
        for (const Row& row : rows)
            for (bool crcRight : {true, false})
            {
                SCOPED_TRACE(std::string(row.what) + (stored ? ", stored" : ", deflated") +
                             (crcRight ? "" : ", wrong CRC"));
                RawEntry entry(Wanted, content, stored ? 0 : 8);
                // Differs from the right CRC in one bit, so it is wrong for any content.
                if (!crcRight)
                    entry.crc = Crc32(content) ^ 1;
                WriteFile("Data.zip", ArchiveOf(entry));
                AssetStream stream(Wanted);
                std::string buffer(content.size(), '\0');
                bool failed = false;
                for (std::size_t i = 0; i < row.reads.size(); ++i)
                {
                    SCOPED_TRACE("read " + std::to_string(i));
                    const auto [position, length] = row.reads[i];
                    EXPECT_EQ(stream.Seek(position), failed ? -1 : position);
                    const std::int64_t got = stream.Read(buffer.data(), length);
                    const bool last = i + 1 == row.reads.size();
                    // With a wrong CRC the last Read has to fail at the latest, and after a
                    // failure each further one does.
                    if (failed || (!crcRight && last))
                    {
                        EXPECT_EQ(got, -1);
                        continue;
                    }
                    // An earlier failure is allowed where the stream may already have gone through
                    // every byte. Reading a deflated entry at 90000 first means inflating all
                    // before it, and with the last 10000 bytes the whole is done, so that first
                    // Read may fail. The first Read of a stored entry has no such excuse while
                    // others are still to come.
                    if (!crcRight && got == -1 && !(stored && i == 0))
                    {
                        failed = true;
                        continue;
                    }
                    ASSERT_EQ(got, length);
                    EXPECT_EQ(buffer.compare(0, static_cast<std::size_t>(length), content,
                                             static_cast<std::size_t>(position), static_cast<std::size_t>(length)),
                              0);
                }
            }
}

TEST(AssetStream, OpenWaitsForTheLookupLockAndReadTakesNone)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    WriteFile("Data.zip", ArchiveOf(Entry(AssetLikeBytes(200 * KiB, 11), 8)));
    // Opened before the lock is taken, as opening needs it; only its Seek and Read run while it is
    // held.
    AssetStream open(Wanted);
    std::unique_lock<std::mutex> held(ResourceMutex);
    auto opening = std::async(std::launch::async, [] { return AssetStream(Wanted).IsOpen(); });
    auto reading = std::async(std::launch::async, [&open] {
        std::string bytes(200 * KiB, '\0');
        return open.Seek(1000) == 1000 && open.Read(bytes.data(), 100 * KiB) == 100 * KiB;
    });
    // The checks made while the lock is held are EXPECTs, which do not leave the test. Leaving
    // early would destroy the futures first, and those of std::async wait for their tasks, with
    // `opening` still waiting for the lock.
    EXPECT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a Read waited for the lookup lock";
    // Shows that Open is still waiting after 300 ms. A slow machine cannot make this fail, since
    // slowness only keeps the task unfinished for longer.
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "an Open looked up while the lock was held";
    held.unlock();
    EXPECT_TRUE(opening.get());
    EXPECT_TRUE(reading.get());
}

// Four streams read on four threads while OpenFile runs on a fifth and the
// archive is renamed over again and again: each stream reads the archive it
// opened, whole and right, and so does each lookup.
TEST(ConcurrentStreams, ReadTheArchiveTheyOpenedWhileItIsRenamedOver)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    // Two versions of each entry, told apart by their sizes.
    const std::string deflated[2] = {AssetLikeBytes(3 * MiB, 12), AssetLikeBytes(3 * MiB + 1000, 13)};
    const std::string stored[2] = {AssetLikeBytes(500 * KiB, 14), AssetLikeBytes(500 * KiB + 1000, 15)};
    std::string archives[2];
    for (int v = 0; v < 2; ++v)
    {
        RawArchive archive;
        archive.entries = {Entry(deflated[v], 8), {"Data/stored.bin", stored[v], 0}};
        archives[v] = BuildZip(archive);
    }
    WriteFile("Data.zip", archives[0]);

    constexpr int Threads = 4, Rounds = 6;
#ifdef _WIN32
    constexpr bool BetweenRenames = true; // a lookup may find no archive between the two renames
#else
    constexpr bool BetweenRenames = false;
#endif
    std::atomic<bool> done{false};
    std::atomic<int> renames{0}, lookups{0}, lookupsWrong{0};
    // Lookups that find no archive print a line, from several threads; one capture around all of
    // them keeps that out of the test's output.
    testing::internal::CaptureStdout();
    std::thread renamer([&] {
        // Starts at 1 because version 0 is already in place, so each rename brings in the other
        // version: 1, 0, 1 and so on.
        for (int i = 1; !done; ++i)
        {
            // Each version written to a file of its own, then renamed over.
            const std::string next = "next-" + std::to_string(i % 2) + ".zip";
            WriteFile(next, archives[i % 2]);
            std::error_code error;
#ifdef _WIN32
            // Windows replaces no file that is open, even one shared for
            // deletion: the archive is moved aside and deleted (the open
            // streams keep reading it), then the new one moved in.
            const std::string old = "old-" + std::to_string(i) + ".zip";
            fs::rename("Data.zip", old, error);
            fs::remove(old, error);
#endif
            fs::rename(next, "Data.zip", error);
            // `error` holds the result of the last rename alone, so only archives that were really
            // moved into place are counted.
            renames += !error;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread looker([&] {
        while (!done)
        {
            std::size_t size = 0;
            const std::unique_ptr<char[]> bytes(OpenFile(Wanted, size));
            const std::string got(bytes ? bytes.get() : "", bytes ? size : 0);
            // A lookup must give one of the two versions whole; a mix or a part equals neither.
            // Finding nothing gives an empty `got`, which counts as wrong except where the archive
            // may be missing between two renames.
            lookupsWrong += (bytes || !BetweenRenames) && got != deflated[0] && got != deflated[1];
            ++lookups;
        }
    });
    // One string for each reader, all made before the threads start. Each thread writes only its
    // own, so they need no lock.
    std::vector<std::string> wrong(Threads);
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t)
        readers.emplace_back([&, t] {
            std::string& mine = wrong[static_cast<std::size_t>(t)];
            for (int round = 0; round < Rounds && mine.empty(); ++round)
            {
                // Threads of even and odd number start on different entries and swap each round,
                // so at any round number two read the deflated entry and two the stored one.
                const bool isDeflated = (t + round) % 2;
                const std::string* versions = isDeflated ? deflated : stored;
                const std::string name = isDeflated ? Wanted : "Data/stored.bin";
                AssetStream stream(name);
                for (int tries = 0; BetweenRenames && !stream.IsOpen() && tries < 1000; ++tries)
                    stream.Open(name);
                // The stream may have opened either version, depending on when it came; its size
                // tells which bytes to expect for as long as it is open.
                const std::string& content =
                    versions[stream.GetSize() == static_cast<std::int64_t>(versions[0].size()) ? 0 : 1];
                // Each thread and round has a seed of its own: thread 0 uses 300 to 305, thread 1
                // 306 to 311, up to 323.
                const Outcome outcome =
                    ReadAtRandom(stream, content, static_cast<unsigned>(300 + t * Rounds + round), 30, content.size());
                if (!stream.IsOpen() || !outcome.wrong.empty() || outcome.failed)
                    mine = std::string(isDeflated ? "deflated" : "stored") + ", round " + std::to_string(round) + ": " +
                           (outcome.failed ? "failed " : "") + outcome.wrong;
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    // Set only after the readers have finished, so the renames and lookups go on for as long as
    // any stream is being read.
    done = true;
    renamer.join();
    looker.join();
    // Ends the capture before the checks, whose failure messages would otherwise be swallowed with
    // the rest.
    testing::internal::GetCapturedStdout();
    // Compared as a whole, so a failure prints what each reader found wrong.
    EXPECT_EQ(wrong, std::vector<std::string>(Threads));
    EXPECT_EQ(lookupsWrong.load(), 0);
    EXPECT_GT(renames.load(), 1) << "the archive was never renamed over";
    EXPECT_GT(lookups.load(), 0);
}
} // namespace
