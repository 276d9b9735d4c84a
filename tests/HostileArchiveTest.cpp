// Archives that lie, built field by field: the loader must serve exactly the
// entry's bytes or fail cleanly, allocate nothing out of proportion, and keep
// working for the next, good archive.
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#ifdef ASSET_TEST_BZIP2_LZMA
#include <bzlib.h>
#include <lzma.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace
{
// The largest single request since the test last set it to zero, not a running total. It is atomic
// because operator new can be called from several threads at once.
std::atomic<std::size_t> largestAllocation{0};

void* Allocate(std::size_t size)
{
    // Raises the maximum without a lock. When another thread gets in between, the exchange fails
    // and loads its value into `seen`: with size 100 and seen 40, a rival storing 120 makes seen
    // 120, and the loop ends because 100 is no longer larger.
    for (std::size_t seen = largestAllocation; size > seen && !largestAllocation.compare_exchange_weak(seen, size);)
    {
    }
    // malloc may answer a request for 0 bytes with null, which would look like a failure here,
    // while operator new has to return a real pointer. One byte avoids that.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    // The size has been recorded by now, so a huge request counts against the test's limit even
    // when the system refuses it.
    throw std::bad_alloc();
}
} // namespace

// Every allocation is measured, so a lie that would make the loader allocate
// gigabytes shows even where the system would have granted them.
void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
// The blocks come from malloc in Allocate, so the delete forms are replaced along with the new
// forms and hand them to free. Replacing one side alone could pair malloc with another allocator's
// release.
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace
{
enum class Expect
{
    Serves, // exactly the payload
    Fails,  // null and the one line
    Either, // a lie that leaves the payload intact: either, but never other bytes
};

// GoogleTest prints a value through its stream operator, so a failed expectation shows a word
// instead of raw bytes. The array is indexed by the enumerator's value: a new enumerator needs its
// word at the same position.
std::ostream& operator<<(std::ostream& out, Expect expect)
{
    const char* names[] = {"serves", "fails", "either"};
    return out << names[static_cast<int>(expect)];
}

// One case of the test: the text that names it in a failure, the whole archive as bytes, and the
// outcome allowed. The rows leave `name` at its default, the entry that Lying changes.
struct Row
{
    std::string what;
    std::string archive;
    Expect expect;
    std::string name = "Data/wanted.bin";
};

// Whole lines are added until 20,000 bytes are reached, so the result ends slightly above that.
// The number runs 0, 919, 838 and so on, which makes neighbouring lines differ, so a block served
// from the wrong place does not compare equal, while the repeated words still let the text
// compress.
std::string Payload()
{
    std::string payload;
    for (int i = 0; payload.size() < 20000; ++i)
        payload += "line " + std::to_string(i * 7919 % 1000) + " of the wanted entry\n";
    return payload;
}

const std::string WantedPayload = Payload();

// The wanted entry must stay at index 1, where Lying and TwoDirectories take it from. It has a
// neighbour on each side, so there is other content both before and after its data.
RawArchive GoodArchive()
{
    RawArchive archive;
    archive.entries = {
        {"Data/first.txt", "the first entry"}, {"Data/wanted.bin", WantedPayload}, {"Data/last.txt", "the last entry"}};
    return archive;
}

// The good archive with one change to the wanted entry.
template <class Change> std::string Lying(Change change)
{
    RawArchive archive = GoodArchive();
    change(archive.entries[1]);
    return BuildZip(archive);
}

#ifdef ASSET_TEST_BZIP2_LZMA
std::string Bzip2(const std::string& content)
{
    // bzip2 can make data that does not compress larger, by up to 1% and 600 bytes: 20,000 bytes
    // of content get a buffer of 20,800. `length` goes in as that capacity and comes back as the
    // size written, to which the string is then cut.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(length);
    return out;
}

// LZMA as ZIP holds it: a version, the properties' size, the properties, the stream.
std::string Lzma(const std::string& content)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    // The filter list has no count: the LZMA_VLI_UNKNOWN entry ends it. The raw encoder writes
    // neither header nor properties, which is why the properties are encoded separately below from
    // the same filter.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(content.size() + 1024, '\0');
    std::size_t length = 0;
    // `length` is a position in the output, not a capacity: it starts at 0 and the encoder moves
    // it forward to the end of what it wrote.
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                               reinterpret_cast<uint8_t*>(out.data()), &length, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma failed");
    out.resize(length);
    std::uint32_t propertiesSize = 0;
    lzma_properties_size(&propertiesSize, &filters[0]);
    std::string properties(propertiesSize, '\0');
    lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(properties.data()));
    // The size of the properties is a little-endian 16-bit field, written as its low byte and a
    // zero: 5 bytes of properties give 05 00. This holds for sizes below 256.
    return std::string("\x10\x02", 2) + static_cast<char>(propertiesSize) + '\0' + properties + out;
}

#endif

// `count` includes the final entry, so the loop adds one fewer: 20,000 means 19,999 fillers. When
// the wanted name is left out, the last entry still carries the wanted payload under another name,
// so a false match would serve bytes and show up as a failure.
std::string ManyEntries(std::size_t count, bool wantedLast)
{
    RawArchive archive;
    for (std::size_t i = 0; i + 1 < count; ++i)
        archive.entries.push_back({"Data/filler-" + std::to_string(i), "", 0});
    archive.entries.push_back({wantedLast ? "Data/wanted.bin" : "Data/not-it.bin", WantedPayload});
    return BuildZip(archive);
}

// Two directories for one entry, each found by one reader: the end record
// names one whose entry has a broken local header (wrong signature, method and
// CRC, but the right data behind it); a Zip64 locator in the archive comment
// names another, byte for byte the same, whose local header is good. minizip
// takes the last locator anywhere in the last 64 KiB.
std::string TwoDirectories()
{
    RawArchive one;
    one.entries = {GoodArchive().entries[1]};
    const std::string good = BuildZip(one);
    const std::size_t directoryOffset = good.find("PK\x01\x02");
    const std::string local = good.substr(0, directoryOffset);
    // Everything from the first central signature on is the directory and the end record; taking
    // off 22, the size of an end record without a comment, leaves the directory alone.
    const std::string directory = good.substr(directoryOffset, good.size() - directoryOffset - 22);
    std::string broken = local;
    broken.replace(0, 4, "PK\x07\x08");
    // Bytes 8 and 14 are where a local header holds its method and CRC. Each replacement is as
    // long as what it covers, so the name and the data behind the header keep their places and the
    // lengths in the directory still fit.
    broken.replace(8, 2, std::string(2, '\0'));
    broken.replace(14, 4, "\x01\x02\x03\x04");

    const auto size = static_cast<std::uint32_t>(directory.size());
    const auto offset = static_cast<std::uint32_t>(directoryOffset);
    std::string out = local + directory;
    const std::size_t zip64End = out.size();
    // Both records give the same size and offset; only where they stand differs. With a local part
    // of 100 bytes and a directory of 60, the Zip64 record stands at 160, exactly offset plus
    // size, so its directory is the first copy. The end record comes after that record and another
    // 160 bytes: counted back from it, the directory is the second copy, and all before the broken
    // header passes for a prefix.
    out += Zip64EndRecord(1, size, offset) + broken + directory;
    return out + EndRecord(1, size, offset, Zip64Locator(zip64End));
}

std::vector<Row> Rows()
{
    const std::string good = BuildZip(GoodArchive());
    const std::size_t directory = good.find("PK\x01\x02");
    const auto size = static_cast<std::uint32_t>(WantedPayload.size());
    const std::string deflated = Deflate(WantedPayload);
    // Only the stretch from a third to half of the stream is changed, and each byte in it, since
    // XOR with a non-zero value alters it. The start still decodes, so the damage is met midway,
    // and the length still matches the recorded one.
    std::string scrambled = deflated;
    for (std::size_t i = scrambled.size() / 3; i < scrambled.size() / 2; ++i)
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);

    RawArchive junk = GoodArchive();
    junk.prefix = std::string(3000, 'j');
    // The archive really holds 3 entries, so these counts lie below, above and at nothing.
    RawArchive countLow = GoodArchive(), countHigh = GoodArchive(), countZero = GoodArchive();
    countLow.entryCount = 1;
    countHigh.entryCount = 200;
    countZero.entryCount = 0;
    RawArchive zip64End = GoodArchive();
    zip64End.zip64End = true;
    RawArchive zip64EndJunk = zip64End;
    zip64EndJunk.prefix = std::string(3000, 'j');
    RawArchive locatorInComment = zip64End;
    locatorInComment.comment = std::string("a comment holding PK\x06\x07, a Zip64 locator's signature");
    // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the
    // deflated form stays near 100 KB, which the row claiming 1000 times its size depends on.
    std::mt19937 random(17);
    std::string noise(100000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string deflatedNoise = Deflate(noise);
    RawArchive endSignatureInLast = GoodArchive();
    endSignatureInLast.entries[2] = {"Data/last.txt", std::string("the end record's signature PK\x05\x06 in here"), 0};
    RawArchive offsetPast = GoodArchive(), sizePast = GoodArchive();
    // 1 MiB lies well beyond the end of an archive holding little more than 20 KB of content.
    offsetPast.directoryOffset = 1u << 20;
    sizePast.directorySize = 1u << 20;

    return {
        {"the good archive", good, Expect::Serves},
        {"empty file", "", Expect::Fails},
        {"cut inside a local header", good.substr(0, 12), Expect::Fails},
        {"cut inside the wanted entry's data", good.substr(0, good.size() / 2), Expect::Fails},
        {"cut inside the central directory", good.substr(0, directory + 30), Expect::Fails},
        {"cut inside the end record", good.substr(0, good.size() - 6), Expect::Fails},
        {"directory offset past the end", BuildZip(offsetPast), Expect::Fails},
        {"directory size past the end", BuildZip(sizePast), Expect::Fails},
        {"entry count too low", BuildZip(countLow), Expect::Fails},
        {"entry count too high", BuildZip(countHigh), Expect::Either},
        {"entry count zero", BuildZip(countZero), Expect::Either},
        {"junk before the archive", BuildZip(junk), Expect::Serves},
        {"Zip64 end record", BuildZip(zip64End), Expect::Serves},
        {"Zip64 end record, junk before the archive", BuildZip(zip64EndJunk), Expect::Serves},
        {"Zip64 end record, a locator's signature in the comment", BuildZip(locatorInComment), Expect::Serves},
        {"Zip64 end record, the end record cut short", BuildZip(zip64End).substr(0, BuildZip(zip64End).size() - 8),
         Expect::Fails},
        {"the end record's signature in the last entry", BuildZip(endSignatureInLast), Expect::Serves},
        {"two directories, the end record's behind a broken local header", TwoDirectories(), Expect::Fails},
        {"stored name ends at a NUL", Lying([](RawEntry& e) { e.name += std::string("\0hidden", 7); }), Expect::Serves},
        {"broken local-header signature", Lying([](RawEntry& e) { e.localSignature = 0x08074b50; }), Expect::Fails},
        {"local name length far too long", Lying([](RawEntry& e) { e.localNameLength = 0xffff; }), Expect::Fails},
        {"local extra length far too long", Lying([](RawEntry& e) { e.localExtraLength = 0xffff; }), Expect::Fails},
        {"local method differs", Lying([](RawEntry& e) { e.localMethod = 0; }), Expect::Fails},
        {"local CRC differs", Lying([](RawEntry& e) { e.localCrc = 0x1234; }), Expect::Fails},
#ifdef ASSET_TEST_BZIP2_LZMA
        {"bzip2 entry", Lying([](RawEntry& e) { e.method = 12, e.data = Bzip2(e.content); }), Expect::Fails},
        {"LZMA entry", Lying([](RawEntry& e) { e.method = 14, e.data = Lzma(e.content); }), Expect::Fails},
#endif
        // Deflate data under another method: served only by a loader that
        // inflates whatever the method says.
        {"bzip2 method, deflate data", Lying([&](RawEntry& e) { e.method = 12, e.data = deflated; }), Expect::Fails},
        {"LZMA method, deflate data", Lying([&](RawEntry& e) { e.method = 14, e.data = deflated; }), Expect::Fails},
        {"unknown method, deflate data", Lying([&](RawEntry& e) { e.method = 99, e.data = deflated; }), Expect::Fails},
        {"encrypted flag, stored", Lying([](RawEntry& e) { e.flags = 1, e.method = 0; }), Expect::Fails},
        {"encrypted flag, deflated", Lying([](RawEntry& e) { e.flags = 1; }), Expect::Fails},
        {"scrambled deflate data", Lying([&](RawEntry& e) { e.data = scrambled; }), Expect::Fails},
        {"deflate stream cut short", Lying([&](RawEntry& e) { e.data = deflated.substr(0, deflated.size() / 2); }),
         Expect::Fails},
        {"uncompressed size one up", Lying([&](RawEntry& e) { e.uncompressedSize = size + 1; }), Expect::Fails},
        {"uncompressed size one down", Lying([&](RawEntry& e) { e.uncompressedSize = size - 1; }), Expect::Fails},
        {"uncompressed size zero", Lying([](RawEntry& e) { e.uncompressedSize = 0; }), Expect::Fails},
        {"uncompressed size nearly 4 GiB", Lying([](RawEntry& e) { e.uncompressedSize = 0xfffffff0; }), Expect::Fails},
        {"stored, uncompressed size nearly 4 GiB",
         Lying([](RawEntry& e) { e.method = 0, e.uncompressedSize = 0xfffffff0; }), Expect::Fails},
        {"stored, sizes one down",
         Lying([&](RawEntry& e) { e.method = 0, e.uncompressedSize = size - 1, e.compressedSize = size - 1; }),
         Expect::Fails},
        {"compressed size up",
         Lying([&](RawEntry& e) { e.compressedSize = static_cast<std::uint32_t>(deflated.size() + 9); }),
         Expect::Fails},
        {"bytes after the deflate stream", Lying([&](RawEntry& e) { e.data = deflated + "trailing bytes"; }),
         Expect::Fails},
        {"compressed size down",
         Lying([&](RawEntry& e) { e.compressedSize = static_cast<std::uint32_t>(deflated.size() - 9); }),
         Expect::Fails},
        {"compressed size nearly 4 GiB", Lying([](RawEntry& e) { e.compressedSize = 0xfffffff0; }), Expect::Fails},
        {"wrong CRC", Lying([](RawEntry& e) { e.crc = 0xdeadbeef; }), Expect::Fails},
        {"Zip64 placeholders, deflated", Lying([](RawEntry& e) { e.zip64 = true; }), Expect::Serves},
        {"Zip64 placeholders, stored", Lying([](RawEntry& e) { e.zip64 = true, e.method = 0; }), Expect::Serves},
        {"Zip64, one placeholder in the local header, both sizes in its Zip64 field",
         Lying([&](RawEntry& e) { e.zip64 = true, e.localUncompressedSize = size; }), Expect::Serves},
        {"claims 1000 times its 100 KB of deflate data", Lying([&](RawEntry& e) {
             // About 100 KB times 1000 claims some 100 million bytes. That is just under the
             // roughly 1032 to 1 that deflate can reach, so the ratio alone does not disprove it,
             // yet above the 64 MiB the test allows: a loader that allocated the claimed size up
             // front would fail the row.
             e.data = deflatedNoise, e.uncompressedSize = static_cast<std::uint32_t>(1000 * deflatedNoise.size());
         }),
         Expect::Fails},
        {"Zip64 placeholder offset", Lying([](RawEntry& e) { e.zip64Offset = true; }), Expect::Serves},
        {"Zip64 placeholder offset and sizes", Lying([](RawEntry& e) { e.zip64Offset = e.zip64 = true; }),
         Expect::Serves},
        {"Zip64 field claims 2^62 bytes",
         Lying([](RawEntry& e) { e.zip64 = true, e.zip64UncompressedSize = std::uint64_t{1} << 62; }), Expect::Fails},
        {"Zip64 size one down", Lying([&](RawEntry& e) { e.zip64 = true, e.zip64UncompressedSize = size - 1; }),
         Expect::Fails},
        {"Zip64 stored, size one up", Lying([&](RawEntry& e) {
             // A stored entry's two sizes must be equal, so both are raised together: comparing
             // them with each other finds nothing, and the lie has to be caught some other way.
             e.zip64 = true, e.method = 0, e.zip64UncompressedSize = size + 1, e.zip64CompressedSize = size + 1;
         }),
         Expect::Fails},
        {"Zip64 placeholders without a Zip64 field",
         Lying([](RawEntry& e) { e.uncompressedSize = 0xffffffff, e.compressedSize = 0xffffffff; }), Expect::Fails},
        {"20,000 entries, none the name asked for", ManyEntries(20000, false), Expect::Fails},
        {"65,535 entries, the one asked for last", ManyEntries(65535, true), Expect::Serves},
    };
}

// Each row's archive is written over the same file and looked up once. What comes back is judged
// by the row, and then a good archive takes its place.
TEST(HostileArchive, ServesTheEntrysBytesOrFailsCleanly)
{
    ScratchDir scratch;
    const std::string good = BuildZip(GoodArchive());
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.what);
        WriteFile("Data.zip", row.archive);
        // Reset only after the rows are built and the file is written, so that their own large
        // strings, such as the archive of 65,535 entries, are not charged to the loader.
        largestAllocation = 0;
        Lookup got;
        EXPECT_NO_THROW(got = LookUp(row.name));
        EXPECT_LT(largestAllocation.load(), std::size_t{64} << 20) << "allocated out of proportion";
        // Expect::Either passes in both branches, but the other checks of the branch taken still
        // hold: whatever is served must be the payload, and a failure must be a complete one.
        if (got.bytes)
        {
            EXPECT_NE(row.expect, Expect::Fails) << "served " << got.bytes->size() << " bytes";
            // Compared inside EXPECT_TRUE, so that a mismatch prints the message and not two
            // payloads of 20,000 bytes.
            EXPECT_TRUE(*got.bytes == WantedPayload) << "served bytes that are not the entry's";
            EXPECT_TRUE(got.terminated);
            EXPECT_EQ(got.output, "");
        }
        else
        {
            EXPECT_NE(row.expect, Expect::Serves);
            // A failed lookup must leave the caller's size as it was and print exactly one line,
            // naming the entry asked for.
            EXPECT_EQ(got.size, SizeBefore);
            EXPECT_EQ(got.output, "Can't open file: " + row.name + "\n");
        }

        // The good archive goes under the same path, so anything the loader wrongly kept from the
        // bad one, such as a directory or an open handle, would spoil this lookup. The allocation
        // limit is not checked here, and the next row resets the maximum.
        WriteFile("Data.zip", good);
        EXPECT_EQ(LookUp(row.name).bytes, WantedPayload) << "a good archive fails after this one";
    }
}
} // namespace
