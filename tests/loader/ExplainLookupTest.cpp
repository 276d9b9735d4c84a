// The report names the check that refused, for each cause a person packing
// an archive meets, and says served exactly when OpenFile serves.
#include "Compress.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>

using namespace assetloader;

namespace
{
const std::string Wanted = "Data/wanted.bin";
const std::string Content(5000, 'w');

RawArchive Archive(const std::function<void(RawEntry&)>& change = {})
{
    RawArchive archive;
    archive.entries = {{"Data/first.txt", "first"}, {Wanted, Content}, {"Data/last.txt", "last"}};
    if (change)
        change(archive.entries[1]);
    return archive;
}

struct Row
{
    std::string what;
    std::function<void()> make; // makes the files in the scratch folder
    Refusal disk;
    Refusal archive;
    std::string text; // in the report's text form
    std::vector<std::string> nearest = {};
    std::string name = Wanted;
};

void Zip(const RawArchive& archive)
{
    WriteFile("Data.zip", BuildZip(archive));
}

// The end record's count of entries on this disk set to 0, its total left
// as it is: the loader reads the total, minizip refuses counts that differ.
void ZipThatMinizipCannotOpen(const std::function<void(RawEntry&)>& change = {})
{
    std::string bytes = BuildZip(Archive(change));
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06"));
    bytes[end + 8] = bytes[end + 9] = 0;
    WriteFile("Data.zip", bytes);
}

std::vector<Row> Rows()
{
    const std::string deflated = Deflate(Content);
    const auto size = static_cast<std::uint32_t>(Content.size());
    return {
        {"served from the archive", [] { Zip(Archive()); }, Refusal::NoSuchFile, Refusal::None,
         "entry 1 \"Data/wanted.bin\" matched"},
        {"served from disk", [] { WriteFile(Wanted, "loose"); }, Refusal::None, Refusal::None, "served from disk"},
        {"a directory named like the asset",
         [] {
             std::filesystem::create_directories(Wanted);
             Zip(Archive());
         },
         Refusal::Directory, Refusal::None, "not a regular file: a directory"},
#ifndef _WIN32
        {"a FIFO named like the asset",
         [] {
             std::filesystem::create_directories("Data");
             ASSERT_EQ(mkfifo(Wanted.c_str(), 0600), 0);
         },
         Refusal::Fifo, Refusal::NoSuchFile, "not a regular file: a FIFO"},
#endif
        {"no archive", [] {}, Refusal::NoSuchFile, Refusal::NoSuchFile, "archive \"Data.zip\""},
        {"not a ZIP archive", [] { WriteFile("Data.zip", "plain text"); }, Refusal::NoSuchFile, Refusal::NoEndRecord,
         "no end record"},
        {"archive cut short",
         [] {
             const std::string whole = BuildZip(Archive());
             WriteFile("Data.zip", whole.substr(0, whole.size() - 10));
         },
         Refusal::NoSuchFile, Refusal::NoEndRecord, "not a ZIP archive"},
        {"directory past the end",
         [] {
             RawArchive archive = Archive();
             archive.directoryOffset = 1u << 20;
             Zip(archive);
         },
         Refusal::NoSuchFile, Refusal::DirectoryPastFile, "runs past the file"},
        {"central directory short of its count",
         [] {
             RawArchive archive = Archive();
             archive.entryCount = 200;
             Zip(archive);
         },
         Refusal::NoSuchFile,
         Refusal::CentralHeaderBroken,
         "central directory is broken",
         {},
         "Data/none.bin"},
        {"no entry, no near name",
         [] { Zip(Archive()); },
         Refusal::NoSuchFile,
         Refusal::NoEntry,
         "no entry matched",
         {},
         "Data/other.bin"},
        // Suggested as a lookup asks for them: a stored backslash as a slash,
        // names that fold alike once, and none that no lookup reaches.
        {"no entry, near names",
         [] {
             RawArchive archive;
             archive.entries = {{"Data/sounds/Boss.ogg", "x"},
                                {"Data\\sfx\\boss.ogg", "y"},
                                {"DATA/SFX/BOSS.OGG", "hidden by the one before"},
                                {"Data\\x\\..\\BOSS.ogg", "holds /.."},
                                {"Data/" + std::string(260, 'n') + "/boss.ogg", "too long"},
                                {"Data/b\xC3\x96ss.ogg", "z"}};
             Zip(archive);
         },
         Refusal::NoSuchFile,
         Refusal::NoEntry,
         "did you mean \"Data/sfx/boss.ogg\"?",
         {"Data/sounds/Boss.ogg", "Data/sfx/boss.ogg"},
         "Data/BOSS.ogg"},
        {"no entry, case beyond ASCII",
         [] {
             RawArchive archive;
             archive.entries = {{"Data/b\xC3\x96ss.ogg", "z"}};
             Zip(archive);
         },
         Refusal::NoSuchFile,
         Refusal::NoEntry,
         "did you mean",
         {"Data/b\xC3\x96ss.ogg"},
         "Data/b\xC3\xB6ss.ogg"},
        {"minizip cannot open the archive", [] { ZipThatMinizipCannotOpen(); }, Refusal::NoSuchFile,
         Refusal::MinizipRefused, "minizip cannot open it"},
        // Whatever else refuses the entry, as a stream and check refuse it.
        {"minizip cannot open the archive, an unsupported method",
         [] {
             ZipThatMinizipCannotOpen([](RawEntry& e) {
                 e.method = 9;
                 e.data = "deflate64";
             });
         },
         Refusal::NoSuchFile, Refusal::MinizipRefused, "minizip cannot open it"},
        {"minizip cannot open the archive, an encrypted entry",
         [] { ZipThatMinizipCannotOpen([](RawEntry& e) { e.flags = 1; }); }, Refusal::NoSuchFile,
         Refusal::MinizipRefused, "minizip cannot open it"},
        {"minizip cannot open the archive, impossible sizes",
         [] {
             ZipThatMinizipCannotOpen([](RawEntry& e) {
                 e.method = 0;
                 e.uncompressedSize = e.localUncompressedSize = static_cast<std::uint32_t>(Content.size() + 1);
             });
         },
         Refusal::NoSuchFile, Refusal::MinizipRefused, "minizip cannot open it"},
        {"minizip cannot open the archive, above the whole-asset limit",
         [] {
             ZipThatMinizipCannotOpen([](RawEntry& e) {
                 e.method = 12; // no ratio bound: only the limit refuses the claim
                 e.uncompressedSize = e.localUncompressedSize = 0xF0000000u;
             });
         },
         Refusal::NoSuchFile, Refusal::MinizipRefused, "minizip cannot open it"},
        // A miss opens no minizip.
        {"minizip cannot open the archive, a name it does not hold",
         [] { ZipThatMinizipCannotOpen(); },
         Refusal::NoSuchFile,
         Refusal::NoEntry,
         "no entry matched",
         {},
         "Data/other.bin"},
        {"a name of 256 bytes",
         [] { Zip(Archive()); },
         Refusal::NoSuchFile,
         Refusal::NoEntry,
         "names of 256 bytes or more",
         {},
         "Data/" + std::string(251, 'n')},
        {"PPMd", [=] { Zip(Archive([&](RawEntry& e) { e.method = 98, e.data = deflated; })); }, Refusal::NoSuchFile,
         Refusal::UnsupportedMethod, "method 98 (PPMd)"},
        {"Deflate64", [=] { Zip(Archive([&](RawEntry& e) { e.method = 9, e.data = deflated; })); }, Refusal::NoSuchFile,
         Refusal::UnsupportedMethod, "method 9 (Deflate64)"},
        {"LZMA method, deflate data", [=] { Zip(Archive([&](RawEntry& e) { e.method = 14, e.data = deflated; })); },
         Refusal::NoSuchFile, Refusal::DecodeBroken, "its LZMA data is broken"},
        {"bzip2 method, deflate data", [=] { Zip(Archive([&](RawEntry& e) { e.method = 12, e.data = deflated; })); },
         Refusal::NoSuchFile, Refusal::DecodeBroken, "its bzip2 data is broken"},
        {"xz method, deflate data", [=] { Zip(Archive([&](RawEntry& e) { e.method = 95, e.data = deflated; })); },
         Refusal::NoSuchFile, Refusal::DecodeBroken, "its xz data is broken"},
        {"Zstandard method, deflate data",
         [=] { Zip(Archive([&](RawEntry& e) { e.method = 93, e.data = deflated; })); }, Refusal::NoSuchFile,
         Refusal::DecodeBroken, "its Zstandard data is broken"},
        {"Zstandard, a byte more than recorded",
         [=] { Zip(Archive([&](RawEntry& e) { e.method = 93, e.uncompressedSize = 0, e.data = Zstd(e.content); })); },
         Refusal::NoSuchFile, Refusal::DecodeWrongSize, "its Zstandard data does not decode to its recorded size"},
        {"bzip2, trailing bytes",
         [=] { Zip(Archive([&](RawEntry& e) { e.method = 12, e.data = Bzip2(e.content) + "junk"; })); },
         Refusal::NoSuchFile, Refusal::DecodeEndsEarly, "its bzip2 data ends before its recorded compressed size"},
        {"an unnamed method", [=] { Zip(Archive([&](RawEntry& e) { e.method = 77, e.data = deflated; })); },
         Refusal::NoSuchFile, Refusal::UnsupportedMethod, "method 77;"},
        {"encrypted", [] { Zip(Archive([](RawEntry& e) { e.flags = 1; })); }, Refusal::NoSuchFile, Refusal::Encrypted,
         "refused: encrypted"},
        {"stored sizes impossible",
         [=] {
             Zip(Archive([&](RawEntry& e) { e.method = 0, e.uncompressedSize = e.localUncompressedSize = size + 5; }));
         },
         Refusal::NoSuchFile, Refusal::ImpossibleSizes, "impossible for its method"},
        {"local header missing", [] { Zip(Archive([](RawEntry& e) { e.localSignature = 0x08074b50; })); },
         Refusal::NoSuchFile, Refusal::LocalHeaderMissing, "no local header"},
        {"local method", [] { Zip(Archive([](RawEntry& e) { e.localMethod = 0; })); }, Refusal::NoSuchFile,
         Refusal::LocalMethodDiffers, "disagrees with the central one: the method"},
        {"local name", [] { Zip(Archive([](RawEntry& e) { e.localNameLength = 3; })); }, Refusal::NoSuchFile,
         Refusal::LocalNameDiffers, "the name"},
        {"local CRC", [] { Zip(Archive([](RawEntry& e) { e.localCrc = 1; })); }, Refusal::NoSuchFile,
         Refusal::LocalCrcDiffers, "the CRC"},
        {"local size", [=] { Zip(Archive([&](RawEntry& e) { e.localUncompressedSize = size + 1; })); },
         Refusal::NoSuchFile, Refusal::LocalSizesDiffer, "the sizes"},
        {"data past the end", [] { Zip(Archive([](RawEntry& e) { e.compressedSize = 0x7fffffff; })); },
         Refusal::NoSuchFile, Refusal::DataPastFile, "data runs past the end of the file"},
        {"broken deflate stream", [] { Zip(Archive([](RawEntry& e) { e.data = std::string(100, '\xff'); })); },
         Refusal::NoSuchFile, Refusal::DeflateBroken, "deflate stream is broken"},
        {"inflates to another size",
         [=] { Zip(Archive([&](RawEntry& e) { e.uncompressedSize = e.localUncompressedSize = size + 1; })); },
         Refusal::NoSuchFile, Refusal::DeflateWrongSize, "does not inflate to its recorded size"},
        {"bytes after the deflate stream", [=] { Zip(Archive([&](RawEntry& e) { e.data = deflated + "tail"; })); },
         Refusal::NoSuchFile, Refusal::DeflateEndsEarly, "ends before its recorded compressed size"},
        {"CRC", [] { Zip(Archive([](RawEntry& e) { e.crc = e.localCrc = 0xdeadbeef; })); }, Refusal::NoSuchFile,
         Refusal::CrcMismatch, "CRC does not match"},
    };
}

TEST(ExplainLookup, NamesTheCheckThatRefused)
{
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.what);
        const ScratchDir scratch;
        ArchivePath = "Data.zip";
        row.make();
        const LookupReport report = ExplainLookup(row.name);
        const std::string text = ToText(report);
        SCOPED_TRACE(text);
        ASSERT_EQ(report.places.size(), 2u);
        EXPECT_EQ(report.places.front().refusal, row.disk);
        EXPECT_EQ(report.places.back().refusal, row.archive);
        EXPECT_NE(text.find(row.text), std::string::npos) << "wanted: " << row.text;
        EXPECT_EQ(report.places.back().nearestNames, row.nearest);

        const Lookup got = LookUp(row.name);
        EXPECT_EQ(report.served, got.bytes.has_value()) << "the report and OpenFile disagree";
        EXPECT_EQ(report.served, row.disk == Refusal::None || row.archive == Refusal::None);
        if (got.bytes)
        {
            EXPECT_EQ(report.size, got.bytes->size());
        }
    }
}

// The nearest names come from the archive the lookup read, which a relative
// mount keeps where it was when the working directory changes since.
TEST(ExplainLookup, NamesTheNearestEntriesOfAMountedArchiveAfterAChangeOfDirectory)
{
    struct MountedRow
    {
        std::string prefix;
        std::string name;
        std::vector<std::string> nearest;
    };
    const std::vector<MountedRow> rows = {
        {"", "Other/Level.lvl", {"Data/Level.lvl"}},
        {"Data/", "Data/Other/Level.lvl", {"Data/Data/Level.lvl"}},
    };
    for (const MountedRow& row : rows)
    {
        SCOPED_TRACE("prefix \"" + row.prefix + "\", " + row.name);
        const ScratchDir scratch;
        RawArchive patch;
        patch.entries = {{"Data/Level.lvl", "level"}};
        WriteFile("game/patch.zip", BuildZip(patch));
        std::filesystem::current_path("game");
        ASSERT_TRUE(Mount("patch.zip", row.prefix));
        std::filesystem::current_path("..");
        ArchivePath = nullptr;
        const LookupReport report = ExplainLookup(row.name);
        Unmount("patch.zip");
        ArchivePath = "Data.zip";
        ASSERT_EQ(report.places.size(), 3u) << ToText(report);
        EXPECT_EQ(report.places[1].path, "patch.zip");
        EXPECT_EQ(report.places[1].refusal, Refusal::NoEntry) << ToText(report);
        EXPECT_EQ(report.places[1].nearestNames, row.nearest) << ToText(report);
    }
}

TEST(ExplainLookup, WithoutAnArchiveSaysSo)
{
    const ScratchDir scratch;
    ArchivePath = nullptr;
    const LookupReport report = ExplainLookup(Wanted);
    ArchivePath = "Data.zip";
    EXPECT_EQ(report.places.back().refusal, Refusal::NoArchive);
    EXPECT_NE(ToText(report).find("no archive is set"), std::string::npos) << ToText(report);
}
} // namespace
