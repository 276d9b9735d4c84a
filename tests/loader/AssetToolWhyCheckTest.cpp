// asset-tool why and check, run as a user runs them: exit status and lines.
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
ProgramRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), ASSET_TOOL_PATH);
    return RunProgram(args);
}

bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void WriteArchive(const std::string& path, std::vector<RawEntry> entries)
{
    RawArchive archive;
    archive.entries = std::move(entries);
    WriteFile(path, BuildZip(archive));
}

struct CommandRow
{
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string out; // a part of standard output
    std::string err = {};
};

void ExpectRun(const CommandRow& row)
{
    SCOPED_TRACE(row.what);
    const ProgramRun run = Tool(row.args);
    SCOPED_TRACE("stdout:\n" + run.out + "stderr:\n" + run.err);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(Holds(run.out, row.out)) << "wanted on stdout: " << row.out;
    EXPECT_TRUE(Holds(run.err, row.err)) << "wanted on stderr: " << row.err;
}

TEST(AssetToolWhy, SaysWhatTheLookupFoundAndExitsWithItsOutcome)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/music.ogg", "music"},
                              {"Data/boss.ogg", "x", 14},
                              {"Data/sub/Level.txt", "level"},
                              {"Data/dir", "behind a folder"},
                              {"Data/\x1b[2J\xC2\x9B.txt", "a name that would clear a terminal"}});
    WriteArchive("other.zip", {{"Data/other.txt", "other"}});
    fs::create_directories("Data/dir");
    const CommandRow rows[] = {
        {"served from the archive", {"why", "DATA/MUSIC.ogg"}, 0, "entry 0 \"Data/music.ogg\" matched"},
        {"behind a folder on disk", {"why", "Data/dir"}, 0, "not a regular file: a directory"},
        {"refused", {"why", "Data/boss.ogg"}, 1, "method 14 (LZMA)"},
        {"no entry, a near name", {"why", "Data/level.txt"}, 1, "did you mean \"Data/sub/Level.txt\"?"},
        {"another archive", {"why", "Data/other.txt", "--archive", "other.zip"}, 0, "\"other.zip\""},
        {"no such archive", {"why", "Data/music.ogg", "--archive", "none.zip"}, 1, "no such file"},
        {"an empty archive path names a file, not no archive",
         {"why", "Data/music.ogg", "--archive", ""},
         1,
         "archive \"\", looked up as \"Data/music.ogg\": no such file"},
#ifndef _WIN32 // the command line goes through the ANSI code page there
        {"control characters escaped",
         {"why", "Data/\x1b[2J\xC2\x9B.txt"},
         0,
         "entry 4 \"Data/\\x1b[2J\\xc2\\x9b.txt\" matched"},
#endif
        {"help", {"why", "--help"}, 0, "usage: asset-tool why NAME [--archive PATH]"},
        {"no name", {"why"}, 2, "", "usage: asset-tool why"},
        {"two names", {"why", "a", "b"}, 2, "", "usage: asset-tool why"},
        {"--archive without a path", {"why", "a", "--archive"}, 2, "", "usage: asset-tool why"},
        {"an unknown option", {"why", "--bogus"}, 2, "", "no option --bogus"},
        {"a name after --", {"why", "--", "-h"}, 1, "\"-h\": not found"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

TEST(AssetToolCheck, ListsRefusedAndUnreachableEntriesAndSumsUp)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/a.txt", "a"}, {"Data/b.png", "b", 0}});
    RawEntry badCrc{"Data/crc.bin", "bytes"};
    badCrc.crc = badCrc.localCrc = 1;
    WriteArchive("refused.zip", {{"Data/ok.txt", "ok"}, {"Data/boss.ogg", "x", 12}, badCrc});
    WriteArchive("unreachable.zip", {{"Data/Music.ogg", "first"},
                                     {"Data\\win.txt", "w"},
                                     {"Data/x/../y.txt", "y"},
                                     {"Data/" + std::string(251, 'n'), "long"},
                                     {"DATA/music.OGG", "second"}});
    WriteFile("text.zip", "not an archive at all");
    // A second header reads the first entry's data, less of it: the data
    // descriptor leaves its local header with no sizes to disagree.
    RawEntry first{"Data/bomb.bin", std::string(20000, 'b')}, second = first;
    first.dataDescriptor = second.dataDescriptor = true;
    second.localOffset = 0;
    second.compressedSize = static_cast<std::uint32_t>(Deflate(first.content).size() - 4);
    WriteArchive("overlapping.zip", {first, second});
    // Names past the longest a lookup takes are still read whole, and
    // compared whole with minizip's reading of them.
    const std::string name257 = "Data/" + std::string(252, 'n'), name1000 = "Data/" + std::string(995, 'n'),
                      name65535 = "Data/" + std::string(65530, 'n');
    WriteArchive("longer.zip", {{name257, "a"}, {name1000, "b"}, {name65535, "c"}});
    WriteArchive("longest.zip", {{"Data/" + std::string(250, 'n'), "255 bytes"}});
    // One local header, two central headers that differ in the CRC alone.
    RawEntry shared{"Data/shared.bin", "shared"}, otherCrc = shared;
    shared.dataDescriptor = otherCrc.dataDescriptor = true;
    otherCrc.localOffset = 0;
    otherCrc.crc = Crc32(shared.content) ^ 1;
    WriteArchive("other-crc.zip", {shared, otherCrc});
    // The second entry's local header and data lie inside the first's stored
    // data, as a zip bomb nests them.
    RawEntry inner{"Data/inner.txt", "inner", 0};
    RawArchive innerOnly;
    innerOnly.entries = {inner};
    const std::string innerBytes = BuildZip(innerOnly);
    RawEntry outer{"Data/outer.bin", "before the inner entry " + innerBytes.substr(0, innerBytes.find("PK\x01\x02")),
                   0};
    inner.localOffset = static_cast<std::uint32_t>(30 + outer.name.size() + outer.content.find("PK\x03\x04"));
    WriteArchive("nested.zip", {outer, inner});
    // The end record counts a third header the directory does not hold.
    RawArchive shortDirectory;
    shortDirectory.entries = {{"Data/a.txt", "a"}, {"Data/b.txt", "b"}};
    shortDirectory.entryCount = 3;
    WriteFile("short-directory.zip", BuildZip(shortDirectory));
    RawEntry locked{"Data/locked.txt", "locked"};
    locked.localFlags = 1;
    WriteArchive("local-encryption.zip", {locked});
    // DEL between a C0 and a C1 control, in a name check prints.
    WriteArchive("controls.zip", {{"Data/\x01\x7f\xc2\x80.txt", "x", 12}});
    const CommandRow rows[] = {
        {"healthy, by default Data.zip", {"check"}, 0, "2 entries: 2 served, 0 refused, 0 unreachable\n"},
        {"refused entries",
         {"check", "refused.zip"},
         1,
         "entry 1 \"Data/boss.ogg\": refused: compressed with method 12 (bzip2)"},
        {"refused entries, the CRC",
         {"check", "refused.zip"},
         1,
         "entry 2 \"Data/crc.bin\": refused: its CRC does not match"},
        {"refused entries, the sum", {"check", "refused.zip"}, 1, "3 entries: 1 served, 2 refused, 0 unreachable\n"},
        {"a backslash",
         {"check", "unreachable.zip"},
         1,
         "entry 1 \"Data\\\\win.txt\": warning: no lookup can reach its name: holds a backslash"},
        {"a /..", {"check", "unreachable.zip"}, 1, "entry 2 \"Data/x/../y.txt\": warning"},
        {"256 bytes", {"check", "unreachable.zip"}, 1, "256 bytes or longer"},
        {"letter case",
         {"check", "unreachable.zip"},
         1,
         "entry 4 \"DATA/music.OGG\": warning: no lookup can reach it: entry 0 \"Data/Music.ogg\" has the same name"},
        {"unreachable, the sum", {"check", "unreachable.zip"}, 1, "5 entries: 5 served, 0 refused, 4 unreachable\n"},
        {"overlapping data",
         {"check", "overlapping.zip"},
         1,
         "entry 1 \"Data/bomb.bin\": warning: its data overlaps that of entry 0, as only a zip bomb's does; not read"},
        {"overlapping, the sum",
         {"check", "overlapping.zip"},
         1,
         "2 entries: 1 served, 0 refused, 1 unreachable, 1 overlapping"},
        {"257 bytes",
         {"check", "longer.zip"},
         1,
         "entry 0 \"" + name257 + "\": warning: no lookup can reach its name: 256 bytes or longer\n"},
        {"1000 bytes",
         {"check", "longer.zip"},
         1,
         "entry 1 \"" + name1000 + "\": warning: no lookup can reach its name: 256 bytes or longer\n"},
        {"65,535 bytes",
         {"check", "longer.zip"},
         1,
         "entry 2 \"" + name65535 + "\": warning: no lookup can reach its name: 256 bytes or longer\n"},
        {"longer names, minizip agrees on each",
         {"check", "longer.zip"},
         1,
         "3 entries: 3 served, 0 refused, 3 unreachable\n"},
        {"255 bytes, reachable", {"check", "longest.zip"}, 0, "1 entry: 1 served, 0 refused, 0 unreachable\n"},
        {"one local header, another CRC: not the same data",
         {"check", "other-crc.zip"},
         1,
         "entry 1 \"Data/shared.bin\": warning: its data overlaps that of entry 0, as only a zip bomb's does"},
        {"data nested in an earlier entry's",
         {"check", "nested.zip"},
         1,
         "entry 1 \"Data/inner.txt\": warning: its data overlaps that of entry 0, as only a zip bomb's does"},
        {"a directory shorter than its count",
         {"check", "short-directory.zip"},
         1,
         "at entry 2: its central directory is broken"},
        {"the local encryption flag",
         {"check", "local-encryption.zip"},
         1,
         "entry 0 \"Data/locked.txt\": refused: its local header disagrees with the central one: the encryption "
         "flag\n"},
        {"DEL escaped as C0 and C1 controls are",
         {"check", "controls.zip"},
         1,
         "entry 0 \"Data/\\x01\\x7f\\xc2\\x80.txt\": refused"},
        {"not an archive", {"check", "text.zip"}, 2, "\"text.zip\": not a ZIP archive"},
        {"no such file", {"check", "none.zip"}, 2, "\"none.zip\": no such file"},
        {"two archives", {"check", "a.zip", "b.zip"}, 2, "", "usage: asset-tool check [PATH]"},
        {"an unknown option", {"check", "--all"}, 2, "", "no option --all"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

// Hostile archives the fuzzers kept: check reads each to the end.
TEST(AssetToolCheck, NeverCrashesOnTheFuzzersRegressions)
{
    std::size_t checked = 0;
    for (const auto& file : fs::recursive_directory_iterator(ASSET_FUZZ_REGRESSIONS))
    {
        if (!file.is_regular_file())
            continue;
        SCOPED_TRACE(file.path().string());
        const ProgramRun run = Tool({"check", file.path().string()});
        EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status << "\n" << run.err;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}
} // namespace
