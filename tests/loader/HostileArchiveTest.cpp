// Archives that lie, built field by field: the loader must serve exactly the
// entry's bytes or fail cleanly, allocate nothing out of proportion, and keep
// working for the next, good archive.
#include "Compress.hpp"
#include "CountingHeap.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <new>
#include <random>

namespace
{
enum class Expect
{
    Serves, // exactly the payload
    Fails,  // null and the one line
    Either, // a lie that leaves the payload intact: either, but never other bytes
};

std::ostream& operator<<(std::ostream& out, Expect expect)
{
    const char* names[] = {"serves", "fails", "either"};
    return out << names[static_cast<int>(expect)];
}

struct Row
{
    std::string what;
    std::string archive;
    Expect expect;
    // What a lookup may hold besides Headroom: the entry's compressed bytes
    // and, for a claim within the asset limits, the size claimed.
    std::size_t holds = 0;
    // Written after `archive` as a hole of this many zero bytes, then
    // `afterHole`: hundreds of MiB that take no disk space.
    std::uint64_t hole = 0;
    std::string afterHole = {};
    std::string name = "Data/wanted.bin";
};

// What a lookup may hold at once besides Row::holds. The largest buffer a
// lookup of these archives needs is about 100 KB; a claim beyond the asset
// limits allocated shows.
constexpr std::size_t Headroom = 1 << 20;

std::string Payload()
{
    std::string payload;
    for (int i = 0; payload.size() < 20000; ++i)
        payload += "line " + std::to_string(i * 7919 % 1000) + " of the wanted entry\n";
    return payload;
}

const std::string WantedPayload = Payload();

RawArchive GoodArchive()
{
    RawArchive archive;
    archive.entries = {
        {"Data/first.txt", "the first entry"}, {"Data/wanted.bin", WantedPayload}, {"Data/last.txt", "the last entry"}};
    return archive;
}

// The good archive with one change.
template <class Change> std::string Changed(Change change)
{
    RawArchive archive = GoodArchive();
    change(archive);
    return BuildZip(archive);
}

// The good archive with one change to the wanted entry.
template <class Change> std::string Lying(Change change)
{
    return Changed([&](RawArchive& archive) { change(archive.entries[1]); });
}

RawArchive ManyEntries(std::size_t count, bool wantedLast)
{
    RawArchive archive;
    for (std::size_t i = 0; i + 1 < count; ++i)
        archive.entries.push_back({"Data/filler-" + std::to_string(i), "", 0});
    archive.entries.push_back({wantedLast ? "Data/wanted.bin" : "Data/not-it.bin", WantedPayload});
    return archive;
}

// `count` entries, the one asked for last, and a file comment on the first
// that makes the directory's size end in the two bytes `low`.
std::string DirectorySizeEndingIn(std::size_t count, std::uint16_t low)
{
    RawArchive archive = ManyEntries(count, true);
    const std::string unpadded = BuildZip(archive);
    const std::size_t sizeField = unpadded.size() - 22 + 12;
    const auto size = static_cast<std::uint16_t>(static_cast<unsigned char>(unpadded[sizeField]) |
                                                 static_cast<unsigned char>(unpadded[sizeField + 1]) << 8);
    archive.entries[0].comment = std::string(static_cast<std::uint16_t>(low - size), 'c');
    return BuildZip(archive);
}

// The good archive with a hole between its entries and its directory, which
// then starts at `directoryAt`; with a Zip64 end record when `zip64`.
Row HoleBeforeDirectory(const std::string& what, std::uint64_t directoryAt, bool zip64, Expect expect)
{
    const std::string good = BuildZip(GoodArchive());
    const std::size_t entriesEnd = good.find("PK\x01\x02");
    const std::string directory = good.substr(entriesEnd, good.size() - 22 - entriesEnd);
    const auto size = static_cast<std::uint32_t>(directory.size());
    Row row{what, good.substr(0, entriesEnd), expect};
    row.hole = directoryAt - entriesEnd;
    row.afterHole = directory;
    if (zip64)
        row.afterHole += Zip64EndRecord(3, size, directoryAt) + Zip64Locator(directoryAt + size) +
                         EndRecord(0xffff, 0xffffffff, 0xffffffff, "");
    else
        row.afterHole += EndRecord(3, size, static_cast<std::uint32_t>(directoryAt), "");
    return row;
}

// The good archive with a lookup index before its directory that describes
// the archive and claims `buckets` and `count`: its bucket table, `table`,
// follows the entries' data, then a hole where its entries would be, then the
// trailer (as the bytes of a hole when `table` is empty).
Row ForgedIndex(const std::string& what, std::uint64_t buckets, std::uint64_t count, const std::string& table,
                Expect expect)
{
    const std::size_t entriesEnd = BuildZip(GoodArchive()).find("PK\x01\x02");
    const std::uint64_t directoryAt =
        table.empty() ? std::uint64_t{256} << 20 : entriesEnd + table.size() + count * 20 + 64;
    Row row = HoleBeforeDirectory(what, directoryAt, false, expect);
    const std::uint64_t directorySize = row.afterHole.size() - 22;
    std::string trailer = "ALIX";
    PutLittle(trailer, 1, 4);
    PutLittle(trailer, buckets, 8);
    PutLittle(trailer, count, 8);
    PutLittle(trailer, directoryAt, 8);
    PutLittle(trailer, directorySize, 8);
    PutLittle(trailer, 3, 8);
    PutLittle(trailer, directoryAt + row.afterHole.size(), 8);
    PutLittle(trailer, crc32(0, reinterpret_cast<const unsigned char*>(trailer.data()), 56), 4);
    PutLittle(trailer, 0, 4);
    row.archive += table;
    row.hole -= table.size() + trailer.size();
    row.afterHole = trailer + row.afterHole;
    return row;
}

std::string BucketTable(std::initializer_list<std::uint64_t> bounds)
{
    std::string table;
    for (const std::uint64_t bound : bounds)
        PutLittle(table, bound, 8);
    return table;
}

// One entry claiming 8 GiB, Zip64 sizes, whose 256 MiB of "deflate data" are a
// hole in the file: at the old 32-times rule, a claim it would have trusted.
Row ClaimOverAHole()
{
    constexpr std::uint64_t Hole = 256u << 20;
    RawArchive archive;
    archive.entries = {{"Data/wanted.bin", ""}};
    RawEntry& entry = archive.entries[0];
    entry.data = "";
    entry.zip64 = true;
    entry.zip64CompressedSize = Hole;
    entry.zip64UncompressedSize = std::uint64_t{8} << 30;
    const std::size_t entryEnd = BuildZip(archive).find("PK\x01\x02");
    archive.directoryOffset = static_cast<std::uint32_t>(entryEnd + Hole);
    const std::string built = BuildZip(archive);
    Row row{"claims 8 GiB from 256 MiB of deflate data, a hole in the file", built.substr(0, entryEnd), Expect::Fails,
            Hole};
    row.hole = Hole;
    row.afterHole = built.substr(entryEnd);
    return row;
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
    const std::string directory = good.substr(directoryOffset, good.size() - directoryOffset - 22);
    std::string broken = local;
    broken.replace(0, 4, "PK\x07\x08");
    broken.replace(8, 2, std::string(2, '\0'));
    broken.replace(14, 4, "\x01\x02\x03\x04");

    const auto size = static_cast<std::uint32_t>(directory.size());
    const auto offset = static_cast<std::uint32_t>(directoryOffset);
    std::string out = local + directory;
    const std::size_t zip64End = out.size();
    out += Zip64EndRecord(1, size, offset) + broken + directory;
    return out + EndRecord(1, size, offset, Zip64Locator(zip64End));
}

// A Zip64 end record and its locator, naming a directory of its own, stored
// in the last entry of an archive without Zip64 records: minizip takes the
// last locator signature in the last 64 KiB for the locator, wherever it is.
std::string LocatorInLastEntry()
{
    const auto build = [](const std::string& records) {
        RawArchive archive = GoodArchive();
        archive.entries[2] = {"Data/last.txt", records, 0};
        return BuildZip(archive);
    };
    const std::string placeholder(56 + 20, 'z');
    const std::size_t at = build(placeholder).find(placeholder);
    return build(Zip64EndRecord(3, 46, 0) + Zip64Locator(at));
}

std::vector<Row> Rows()
{
    const std::string good = BuildZip(GoodArchive());
    const std::size_t directory = good.find("PK\x01\x02");
    const std::size_t directorySize = good.size() - 22 - directory;
    const auto size = static_cast<std::uint32_t>(WantedPayload.size());
    const std::string deflated = Deflate(WantedPayload);
    std::string scrambled = deflated;
    for (std::size_t i = scrambled.size() / 3; i < scrambled.size() / 2; ++i)
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);

    RawArchive junk = GoodArchive();
    junk.prefix = std::string(3000, 'j');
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
    std::mt19937 random(17);
    std::string noise(100000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string deflatedNoise = Deflate(noise);
    RawArchive endSignatureInLast = GoodArchive();
    endSignatureInLast.entries[2] = {"Data/last.txt", std::string("the end record's signature PK\x05\x06 in here"), 0};
    RawArchive offsetPast = GoodArchive(), sizePast = GoodArchive();
    offsetPast.directoryOffset = 1u << 20;
    sizePast.directorySize = 1u << 20;
    RawArchive countClamped = ManyEntries(70000, true);
    countClamped.entryCount = 0xffff;
    // The wanted entry's local header position, in the 8 bytes a Zip64 field holds it in.
    std::string wantedOffset;
    PutLittle(wantedOffset, good.find("PK\x03\x04", 1), 8);
    std::string wantedSize;
    PutLittle(wantedSize, size, 8);
    RawArchive wantedLast = GoodArchive();
    std::swap(wantedLast.entries[1], wantedLast.entries[2]);
    wantedLast.entries[2].zip64Offset = true;
    wantedLast.entries[2].extra = ExtraField(0x0001, 8, "");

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
        {"a Zip64 locator in the last entry, no Zip64 end record", LocatorInLastEntry(), Expect::Fails},
        // minizip looks for the end record in the last 64 KiB only.
        {"archive comment of 65,513 bytes, the longest minizip reads",
         Changed([](RawArchive& a) { a.comment = std::string(65513, 'c'); }), Expect::Serves},
        {"archive comment of 65,514 bytes", Changed([](RawArchive& a) { a.comment = std::string(65514, 'c'); }),
         Expect::Fails},
        // A signature with fewer than 22 bytes behind it starts no end record;
        // with more, it is taken for the end record, by minizip too.
        {"archive comment ending in the end record's signature and 17 bytes",
         Changed([](RawArchive& a) { a.comment = "PK\x05\x06" + std::string(17, 'c'); }), Expect::Serves},
        {"archive comment ending in the end record's signature and 18 bytes",
         Changed([](RawArchive& a) { a.comment = "PK\x05\x06" + std::string(18, 'c'); }), Expect::Fails},
        // The end record's own fields spell its signature, 0x4b50 entries
        // followed by a directory size ending in 0x0605, or a directory at
        // 0x06054b50: minizip takes it for the end record.
        {"19,280 entries, directory size ending in 0x0605", DirectorySizeEndingIn(19280, 0x0605), Expect::Fails},
        {"19,280 entries, directory size ending in 0x0604", DirectorySizeEndingIn(19280, 0x0604), Expect::Serves},
        HoleBeforeDirectory("directory at 0x06054b50", 0x06054b50, false, Expect::Fails),
        // Index claims read whole would take hundreds of MiB: an empty bucket
        // is a miss, a bucket claiming too many is no index.
        ForgedIndex("a forged index claiming 2^23 buckets and entries", std::uint64_t{1} << 23, std::uint64_t{1} << 23,
                    "", Expect::Fails),
        ForgedIndex("a forged index whose one bucket claims 2^23 entries", 1, std::uint64_t{1} << 23,
                    BucketTable({0, std::uint64_t{1} << 23}), Expect::Serves),
        HoleBeforeDirectory("directory at 0x06054b51", 0x06054b51, false, Expect::Serves),
        // A Zip64 end record at 0x07064b50: the locator spells its own
        // signature, and minizip takes the last one it sees for the locator.
        HoleBeforeDirectory("Zip64 end record at 0x07064b50", 0x07064b50 - directorySize, true, Expect::Fails),
        HoleBeforeDirectory("Zip64 end record at 0x07064b51", 0x07064b51 - directorySize, true, Expect::Serves),
        {"Zip64 locator, total number of disks 0", Changed([](RawArchive& a) { a.zip64End = true, a.zip64Disks = 0; }),
         Expect::Fails},
        {"two directories, the end record's behind a broken local header", TwoDirectories(), Expect::Fails},
        {"stored name ends at a NUL", Lying([](RawEntry& e) { e.name += std::string("\0hidden", 7); }), Expect::Serves},
        {"file comments on the first and the wanted entry", Changed([](RawArchive& a) {
             a.entries[0].comment = "a comment on the first entry", a.entries[1].comment = "and on the wanted one";
         }),
         Expect::Serves},
        {"broken local-header signature", Lying([](RawEntry& e) { e.localSignature = 0x08074b50; }), Expect::Fails},
        {"local name length far too long", Lying([](RawEntry& e) { e.localNameLength = 0xffff; }), Expect::Fails},
        {"local extra length far too long", Lying([](RawEntry& e) { e.localExtraLength = 0xffff; }), Expect::Fails},
        {"local method differs", Lying([](RawEntry& e) { e.localMethod = 0; }), Expect::Fails},
        {"local CRC differs", Lying([](RawEntry& e) { e.localCrc = 0x1234; }), Expect::Fails},
        {"local encrypted flag, not in the directory", Lying([](RawEntry& e) { e.localFlags = 1; }), Expect::Fails},
        {"local name differs in one byte", Lying([](RawEntry& e) { e.localName = "Data/wanted.bim"; }), Expect::Fails},
        {"local name differs in case", Lying([](RawEntry& e) { e.localName = "Data/Wanted.bin"; }), Expect::Fails},
        // As streaming writers write: the local header holds zeros.
        {"data descriptor", Lying([](RawEntry& e) { e.dataDescriptor = true; }), Expect::Serves},
        {"data descriptor, Zip64", Lying([](RawEntry& e) { e.dataDescriptor = e.zip64 = true; }), Expect::Serves},
        // Then the name is all that ties the local header to the central one.
        {"data descriptor, local name differs in one byte",
         Lying([](RawEntry& e) { e.dataDescriptor = true, e.localName = "Data/wanted.bim"; }), Expect::Fails},
        // Small windows (bzip2's 100 kB blocks, xz's preset 0): a window is
        // memory the entry's own header asks for, held within the headroom.
        {"bzip2 entry", Lying([](RawEntry& e) { e.method = 12, e.data = Bzip2(e.content, 1); }), Expect::Serves},
        {"LZMA entry", Lying([](RawEntry& e) { e.method = 14, e.data = Lzma(e.content); }), Expect::Serves},
        {"Zstandard entry", Lying([](RawEntry& e) { e.method = 93, e.data = Zstd(e.content); }), Expect::Serves},
        {"xz entry", Lying([](RawEntry& e) { e.method = 95, e.data = Xz(e.content, 0); }), Expect::Serves},
        // Deflate data under another method: served only by a loader that
        // inflates whatever the method says.
        {"bzip2 method, deflate data", Lying([&](RawEntry& e) { e.method = 12, e.data = deflated; }), Expect::Fails},
        {"LZMA method, deflate data", Lying([&](RawEntry& e) { e.method = 14, e.data = deflated; }), Expect::Fails},
        {"Zstandard method, deflate data", Lying([&](RawEntry& e) { e.method = 93, e.data = deflated; }),
         Expect::Fails},
        {"xz method, deflate data", Lying([&](RawEntry& e) { e.method = 95, e.data = deflated; }), Expect::Fails},
        {"PPMd method, deflate data", Lying([&](RawEntry& e) { e.method = 98, e.data = deflated; }), Expect::Fails},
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
             e.data = deflatedNoise, e.uncompressedSize = static_cast<std::uint32_t>(1000 * deflatedNoise.size());
         }),
         Expect::Fails, 1001 * deflatedNoise.size()},
        {"claims 2000 times its 100 KB of deflate data: above the ratio", Lying([&](RawEntry& e) {
             e.data = deflatedNoise, e.uncompressedSize = static_cast<std::uint32_t>(2000 * deflatedNoise.size());
         }),
         Expect::Fails},
        {"claims 60 MiB from 100 bytes of deflate data",
         Lying([&](RawEntry& e) { e.data = deflated.substr(0, 100), e.uncompressedSize = 60u << 20; }), Expect::Fails},
        {"claims 66 MiB from 2,200,000 zero bytes, no deflate stream",
         Lying([](RawEntry& e) { e.data = std::string(2200000, '\0'), e.uncompressedSize = 66u << 20; }), Expect::Fails,
         2200000 + (66u << 20)},
        ClaimOverAHole(),
        {"Zip64 placeholder offset", Lying([](RawEntry& e) { e.zip64Offset = true; }), Expect::Serves},
        {"Zip64 placeholder offset and sizes", Lying([](RawEntry& e) { e.zip64Offset = e.zip64 = true; }),
         Expect::Serves},
        {"Zip64 field claims 2^62 bytes",
         Lying([](RawEntry& e) { e.zip64 = true, e.zip64UncompressedSize = std::uint64_t{1} << 62; }), Expect::Fails},
        {"Zip64 size one down", Lying([&](RawEntry& e) { e.zip64 = true, e.zip64UncompressedSize = size - 1; }),
         Expect::Fails},
        {"Zip64 stored, size one up", Lying([&](RawEntry& e) {
             e.zip64 = true, e.method = 0, e.zip64UncompressedSize = size + 1, e.zip64CompressedSize = size + 1;
         }),
         Expect::Fails},
        {"Zip64 placeholders without a Zip64 field",
         Lying([](RawEntry& e) { e.uncompressedSize = 0xffffffff, e.compressedSize = 0xffffffff; }), Expect::Fails},
        // A Zip64 field declaring more than its extra field holds: the bytes
        // it lacks are not its own, even where they would be right.
        {"Zip64 field longer than the extra field, the offset it lacks in the file comment", Lying([&](RawEntry& e) {
             e.zip64Offset = true, e.extra = ExtraField(0x0001, 8, ""), e.comment = wantedOffset;
         }),
         Expect::Fails},
        {"Zip64 field longer than the extra field, at the directory's end", BuildZip(wantedLast), Expect::Fails},
        {"local Zip64 field longer than the extra field, holding the one size it needs", Lying([&](RawEntry& e) {
             e.localUncompressedSize = 0xffffffff, e.localExtra = ExtraField(0x0001, 16, wantedSize);
         }),
         Expect::Fails},
        {"local Zip64 field longer than the extra field, both sizes placeholders",
         Lying([&](RawEntry& e) { e.zip64 = true, e.localExtra = ExtraField(0x0001, 16, wantedSize); }), Expect::Fails},
        {"20,000 entries, none the name asked for", BuildZip(ManyEntries(20000, false)), Expect::Fails},
        {"65,535 entries, the one asked for last", BuildZip(ManyEntries(65535, true)), Expect::Serves},
        // Writers clamp the count there for more entries: it is no count.
        {"70,000 entries, the count 0xFFFF, the one asked for last", BuildZip(countClamped), Expect::Serves},
    };
}

void WriteArchive(const Row& row)
{
    WriteFile("Data.zip", row.archive);
    if (row.hole == 0)
        return;
    std::filesystem::resize_file("Data.zip", row.archive.size() + row.hole);
    std::ofstream("Data.zip", std::ios::binary | std::ios::app)
        .write(row.afterHole.data(), static_cast<std::streamsize>(row.afterHole.size()));
}

TEST(HostileArchive, ServesTheEntrysBytesOrFailsCleanly)
{
    ScratchDir scratch;
    const std::string good = BuildZip(GoodArchive());
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.what);
        WriteArchive(row);
        counting_heap::ResetPeak();
        const std::size_t before = counting_heap::LiveBytes();
        Lookup got;
        EXPECT_NO_THROW(got = LookUp(row.name));
        const std::size_t held = counting_heap::PeakBytes() - before;
        EXPECT_LE(held, row.holds + Headroom) << "held " << held << " bytes at once";
        if (got.bytes)
        {
            EXPECT_NE(row.expect, Expect::Fails) << "served " << got.bytes->size() << " bytes";
            EXPECT_TRUE(*got.bytes == WantedPayload) << "served bytes that are not the entry's";
            EXPECT_TRUE(got.terminated);
            EXPECT_EQ(got.output, "");
        }
        else
        {
            EXPECT_NE(row.expect, Expect::Serves);
            EXPECT_EQ(got.size, SizeBefore);
            EXPECT_EQ(got.output, "Can't open file: " + row.name + "\n");
        }

        WriteFile("Data.zip", good);
        EXPECT_EQ(LookUp(row.name).bytes, WantedPayload) << "a good archive fails after this one";
    }
}
} // namespace
