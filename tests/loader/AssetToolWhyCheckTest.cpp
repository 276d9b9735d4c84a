// asset-tool why, check and ls, run as a user runs them: exit status and lines.
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Runs asset-tool's why, check and ls commands as separate processes and checks their exit status
// and printed lines. Most tests write ZIP archives and folders into a scratch directory, then pass
// a table of CommandRow values to ExpectRun, one run for each row. ExpectRun calls Tool, matches a
// part of each output stream and hands standard output to ExpectSumsAddUp, which checks the
// arithmetic of the sums. The test changes no file between rows, so one set of archives serves a
// whole table.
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

// Holds one run and what it must give. A part may hold line ends: one at its close shows that
// nothing more follows on that line, and a part that spans lines pins their order. So "0
// unreachable" with a line end after it also says that no overlapping count was printed.
struct CommandRow
{
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string out; // a part of standard output
    std::string err = {};
};

// The number written just before `word` in `line` ("19" of "19 served"); 0
// when the word is not there.
unsigned long long CountBefore(const std::string& line, const std::string& word)
{
    // The space put before the word makes `at` the place just after the number. The first match
    // counts, and "entr" fits both "entry" and "entries": in "2 archives, 6 entries: 6 served" it
    // is found at 13, the digit before it at 12, and the result is 6.
    const std::size_t at = line.find(" " + word);
    if (at == std::string::npos)
        return 0;
    std::size_t start = at;
    // Stops at the start of the line or at the first character that is no digit. The cast is
    // needed because isdigit is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
        --start;
    // With no digit before the word the substring would be empty, and stoull throws on that.
    return start == at ? 0 : std::stoull(line.substr(start, at - start));
}

// Every sum check prints counts each entry once: served, refused,
// unreachable and overlapping add up to the entries.
void ExpectSumsAddUp(const std::string& out)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        // The comma tells a sum from why's "served from" lines and from those about single
        // entries. Output without a sum passes.
        if (line.find(" served, ") == std::string::npos)
            continue;
        // A count that is not printed reads as 0, so sums with and without an overlapping part use
        // the same addition. For "2 entries: 1 served, 0 refused, 0 unreachable, 1 overlapping" it
        // is 2 = 1 + 0 + 0 + 1. Hidden and folder entries, printed after a semicolon, stay out of
        // it.
        EXPECT_EQ(CountBefore(line, "entr"), CountBefore(line, "served") + CountBefore(line, "refused") +
                                                 CountBefore(line, "unreachable") + CountBefore(line, "overlapping"))
            << "a sum that does not add up: " << line;
    }
}

// Uses EXPECT macros, which go on after a failure, so a broken row reports its status and both
// streams at once. The second trace can only be set after the run, as it carries the output.
void ExpectRun(const CommandRow& row)
{
    SCOPED_TRACE(row.what);
    const ProgramRun run = Tool(row.args);
    SCOPED_TRACE("stdout:\n" + run.out + "stderr:\n" + run.err);
    ExpectSumsAddUp(run.out);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(Holds(run.out, row.out)) << "wanted on stdout: " << row.out;
    EXPECT_TRUE(Holds(run.err, row.err)) << "wanted on stderr: " << row.err;
}

TEST(AssetToolWhy, SaysWhatTheLookupFoundAndExitsWithItsOutcome)
{
    const ScratchDir scratch;
    // Entries are numbered from 0 in the order listed here, and the expected lines rely on it: the
    // name with control characters is entry 4. The third value of an entry is its compression
    // method, so boss.ogg claims method 98, which is refused.
    WriteArchive("Data.zip", {{"Data/music.ogg", "music"},
                              {"Data/boss.ogg", "x", 98},
                              {"Data/sub/Level.txt", "level"},
                              {"Data/dir", "behind a folder"},
                              {"Data/\x1b[2J\xC2\x9B.txt", "a name that would clear a terminal"}});
    WriteArchive("other.zip", {{"Data/other.txt", "other"}});
    // Puts a real folder where the archive has an entry of the same name. A folder is no regular
    // file, so the lookup must go on to the archive and still end with status 0.
    fs::create_directories("Data/dir");
    // why exits with 0 when a place serves the name, 1 when none does and 2 when the command line
    // is wrong. The last row shows that "--" ends the options: "-h" is then looked up as a name
    // and not found.
    const CommandRow rows[] = {
        {"served from the archive", {"why", "DATA/MUSIC.ogg"}, 0, "entry 0 \"Data/music.ogg\" matched"},
        {"behind a folder on disk", {"why", "Data/dir"}, 0, "not a regular file: a directory"},
        {"refused", {"why", "Data/boss.ogg"}, 1, "method 98 (PPMd)"},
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
    // Both headers get the same wrong CRC. If they differed, the entry could be refused for that
    // disagreement; as they agree, only the unpacked bytes show the mismatch.
    badCrc.crc = badCrc.localCrc = 1;
    WriteArchive("refused.zip", {{"Data/ok.txt", "ok"}, {"Data/boss.ogg", "x", 9}, badCrc});
    // Entry 0 is the one served; the others cannot be reached. Two hold "/..", one of them spelled
    // with backslashes, one is 5 + 251 = 256 bytes long, and the last has the name of entry 0 once
    // letter case is folded.
    WriteArchive("unreachable.zip", {{"Data/Music.ogg", "first"},
                                     {"Data\\x\\..\\win.txt", "w"},
                                     {"Data/x/../y.txt", "y"},
                                     {"Data/" + std::string(251, 'n'), "long"},
                                     {"DATA/music.OGG", "second"}});
    WriteFile("text.zip", "not an archive at all");
    // A second header reads the first entry's data, less of it: the data
    // descriptor leaves its local header with no sizes to disagree.
    RawEntry first{"Data/bomb.bin", std::string(20000, 'b')}, second = first;
    first.dataDescriptor = second.dataDescriptor = true;
    second.localOffset = 0;
    // Four bytes less than the real deflated size gives a range that starts with the first entry's
    // and ends inside it, so the two overlap without being equal. Both share a name, which is why
    // the sum counts the second as unreachable and not as overlapping.
    second.compressedSize = static_cast<std::uint32_t>(Deflate(first.content).size() - 4);
    WriteArchive("overlapping.zip", {first, second});
    // Names past the longest a lookup takes are still read whole, and
    // compared whole with minizip's reading of them.
    const std::string name257 = "Data/" + std::string(252, 'n'), name1000 = "Data/" + std::string(995, 'n'),
                      name65535 = "Data/" + std::string(65530, 'n');
    // With their five-byte "Data/" the names are 257, 1000 and 65535 bytes long; the last is the
    // most that the 16-bit name length of a ZIP header can give.
    WriteArchive("longer.zip", {{name257, "a"}, {name1000, "b"}, {name65535, "c"}});
    // At 5 + 250 = 255 bytes this name is one byte below the limit, so it must be served.
    WriteArchive("longest.zip", {{"Data/" + std::string(250, 'n'), "255 bytes"}});
    // One local header, two central headers that differ in the CRC alone.
    RawEntry shared{"Data/shared.bin", "shared"}, otherCrc = shared;
    shared.dataDescriptor = otherCrc.dataDescriptor = true;
    otherCrc.localOffset = 0;
    // Flipping the lowest bit gives a CRC that surely differs from the right one. The offset is
    // shared, so the CRC alone must keep the second header from counting as the same data.
    otherCrc.crc = Crc32(shared.content) ^ 1;
    WriteArchive("other-crc.zip", {shared, otherCrc});
    // The second entry's local header and data lie inside the first's stored
    // data, as a zip bomb nests them.
    RawEntry inner{"Data/inner.txt", "inner", 0};
    RawArchive innerOnly;
    innerOnly.entries = {inner};
    const std::string innerBytes = BuildZip(innerOnly);
    // The cut at the central directory's signature keeps the inner local header and its data. The
    // outer entry is stored (method 0) because compression would change these bytes, and the
    // offset set below would then find no header.
    RawEntry outer{"Data/outer.bin", "before the inner entry " + innerBytes.substr(0, innerBytes.find("PK\x01\x02")),
                   0};
    // A local header has 30 fixed bytes, then the name, then the data. The outer header starts the
    // file and its name has 14 bytes; the inner signature follows 23 bytes of text, so the offset
    // is 30 + 14 + 23 = 67.
    inner.localOffset = static_cast<std::uint32_t>(30 + outer.name.size() + outer.content.find("PK\x03\x04"));
    WriteArchive("nested.zip", {outer, inner});
    // The end record counts a third header the directory does not hold.
    RawArchive shortDirectory;
    shortDirectory.entries = {{"Data/a.txt", "a"}, {"Data/b.txt", "b"}};
    shortDirectory.entryCount = 3;
    WriteFile("short-directory.zip", BuildZip(shortDirectory));
    RawEntry locked{"Data/locked.txt", "locked"};
    // Bit 0 of the flags marks an encrypted entry. It is set in the local header alone, so only a
    // comparison of the two headers finds it.
    locked.localFlags = 1;
    WriteArchive("local-encryption.zip", {locked});
    // DEL between a C0 and a C1 control, in a name check prints.
    WriteArchive("controls.zip", {{"Data/\x01\x7f\xc2\x80.txt", "x", 9}});
    // A row matches one part of standard output, so several rows run the same archive for
    // different lines. check exits with 0 when every entry is served, 1 when an entry is refused
    // or warned of or the directory breaks off, and 2 when an archive cannot be opened or the
    // command line is wrong.
    const CommandRow rows[] = {
        {"healthy, by default Data.zip", {"check"}, 0, "2 entries: 2 served, 0 refused, 0 unreachable\n"},
        {"refused entries",
         {"check", "refused.zip"},
         1,
         "entry 1 \"Data/boss.ogg\": refused: compressed with method 9 (Deflate64)"},
        {"refused entries, the CRC",
         {"check", "refused.zip"},
         1,
         "entry 2 \"Data/crc.bin\": refused: its CRC does not match"},
        {"refused entries, the sum", {"check", "refused.zip"}, 1, "3 entries: 1 served, 2 refused, 0 unreachable\n"},
        {"a /.. spelled with backslashes",
         {"check", "unreachable.zip"},
         1,
         "entry 1 \"Data\\\\x\\\\..\\\\win.txt\": warning: no lookup can reach its name: holds \"/..\""},
        {"a /..", {"check", "unreachable.zip"}, 1, "entry 2 \"Data/x/../y.txt\": warning"},
        {"256 bytes", {"check", "unreachable.zip"}, 1, "256 bytes or longer"},
        {"letter case",
         {"check", "unreachable.zip"},
         1,
         "entry 4 \"DATA/music.OGG\": warning: no lookup can reach it: entry 0 \"Data/Music.ogg\" has the same name"},
        {"unreachable, the sum", {"check", "unreachable.zip"}, 1, "5 entries: 1 served, 0 refused, 4 unreachable\n"},
        {"overlapping data",
         {"check", "overlapping.zip"},
         1,
         "entry 1 \"Data/bomb.bin\": warning: its data overlaps that of entry 0, as only a zip bomb's does; not read"},
        {"overlapping, the sum", {"check", "overlapping.zip"}, 1, "2 entries: 1 served, 0 refused, 1 unreachable\n"},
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
         "3 entries: 0 served, 0 refused, 3 unreachable\n"},
        {"255 bytes, reachable", {"check", "longest.zip"}, 0, "1 entry: 1 served, 0 refused, 0 unreachable\n"},
        {"one local header, another CRC: not the same data",
         {"check", "other-crc.zip"},
         1,
         "entry 1 \"Data/shared.bin\": warning: its data overlaps that of entry 0, as only a zip bomb's does"},
        {"data nested in an earlier entry's",
         {"check", "nested.zip"},
         1,
         "entry 1 \"Data/inner.txt\": warning: its data overlaps that of entry 0, as only a zip bomb's does"},
        {"data nested in an earlier entry's, the sum",
         {"check", "nested.zip"},
         1,
         "2 entries: 1 served, 0 refused, 0 unreachable, 1 overlapping\n"},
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
        {"two archives, neither there",
         {"check", "a.zip", "b.zip"},
         2,
         "\"a.zip\": no such file\n\"b.zip\": no such file\n"},
        {"an unknown option", {"check", "--all"}, 2, "", "no option --all"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

// Entries the loader's default asset limits keep from a whole load: check
// names each and counts it refused, why names the limit and how to raise it.
TEST(AssetToolCheck, NamesEntriesTheDefaultLimitsRefuse)
{
    const ScratchDir scratch;
    // 100 MiB of zeros passes the 64 MiB above which the ratio counts but stays below the 1 GiB
    // for a whole load, so the ratio alone refuses this entry.
    RawEntry zeros{"Data/zeros.bin", std::string(100u << 20, '\0'), 93}; // far beyond 1032 to 1
    RawEntry claim{"Data/claim.bin", "a few bytes", 12};                 // claims 5 GiB
    claim.zip64 = true;
    // A 32-bit size field ends just below 4 GiB, hence the ZIP64 one. The cast comes before the
    // shift because 5 << 30 does not fit a 32-bit int; the result is 5,368,709,120 bytes. That is
    // also more than 1032 times the few bytes stored, yet the rows expect the whole-load limit to
    // be named.
    claim.zip64UncompressedSize = std::uint64_t(5) << 30;
    WriteArchive("limits.zip", {{"Data/ok.txt", "ok"}, zeros, claim});
    // check and why must give the same reason word for word, so each text is kept here once and
    // only the words before it differ.
    const std::string ratio = "above 64 MiB, its recorded size is more than 1032 times its compressed size "
                              "(AssetLimits::ratio): raise the ratio with assetloader::SetAssetLimits";
    const std::string whole = "its recorded size is above the most a whole load allocates "
                              "(AssetLimits::wholeAssetBytes, 1 GiB by default): raise it with "
                              "assetloader::SetAssetLimits";
    const CommandRow rows[] = {
        {"check, the ratio", {"check", "limits.zip"}, 1, "entry 1 \"Data/zeros.bin\": refused: " + ratio},
        {"check, the whole asset", {"check", "limits.zip"}, 1, "entry 2 \"Data/claim.bin\": refused: " + whole},
        {"check, the sum", {"check", "limits.zip"}, 1, "3 entries: 1 served, 2 refused, 0 unreachable\n"},
        {"why, the ratio", {"why", "Data/zeros.bin", "--archive", "limits.zip"}, 1, "matched, refused: " + ratio},
        {"why, the whole asset", {"why", "Data/claim.bin", "--archive", "limits.zip"}, 1, "matched, refused: " + whole},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

// One archive prints as it always has: no archive names, no hiding, no second sum.
TEST(AssetToolCheck, OneArchivePrintsItsLinesAlone)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/Music.ogg", "first"}, {"Data/boss.ogg", "x", 98}, {"DATA/music.OGG", "second"}});
    const std::string expected =
        "entry 1 \"Data/boss.ogg\": refused: compressed with method 98 (PPMd); only stored (0), deflated (8), "
        "bzip2 (12), LZMA (14), Zstandard (93) and xz (95) entries are read\n"
        "entry 2 \"DATA/music.OGG\": warning: no lookup can reach it: entry 0 \"Data/Music.ogg\" has the same name "
        "once letters are folded, and wins\n"
        "3 entries: 1 served, 1 refused, 1 unreachable\n";
    // No argument, a PATH and --archive must all lead to the same single archive and print the
    // same text.
    const std::vector<std::string> ways[] = {{"check"}, {"check", "Data.zip"}, {"check", "--archive", "Data.zip"}};
    for (const std::vector<std::string>& args : ways)
    {
        std::string command;
        for (const std::string& arg : args)
            command += arg + " ";
        SCOPED_TRACE(command);
        const ProgramRun run = Tool(args);
        EXPECT_EQ(run.status, 1);
        // Compares the whole output, where ExpectRun would match a part, so one extra line fails.
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(AssetToolCheck, SeveralArchivesInSearchOrderShowWhatEarlierOnesHide)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/music.ogg", "base"}, {"Data/a.txt", "base"}, {"Data/boss.ogg", "base"}});
    // These names lack "Data/", so they meet the base's entries only when the archive is mounted
    // at that prefix. Then music.ogg and A.TXT hide two entries and new.txt hides none, which
    // gives the 2 in the sum; given as a plain PATH, the same archive hides 0.
    WriteArchive("patch.zip", {{"music.ogg", "patch"}, {"A.TXT", "patch"}, {"new.txt", "new"}});
    WriteArchive("full-patch.zip", {{"Data/MUSIC.ogg", "patch"}});
    WriteArchive("bad-patch.zip", {{"boss.ogg", "x", 98}});
    WriteFile("mods/theme.ogg", "a folder is not checked");
    WriteFile("text.zip", "not an archive at all");
    // Data.zip is searched after the mounts without being named, so a row with one --mount archive
    // reports on two. Hiding alone leaves the status at 0. Archives come either as PATHs or
    // through options, and a mix must end with status 2 and name the PATH and the options that
    // clash.
    const CommandRow rows[] = {
        {"each archive's lines name it",
         {"check", "--mount", "patch.zip=Data"},
         0,
         "\"patch.zip\": 3 entries: 3 served, 0 refused, 0 unreachable\n"
         "\"Data.zip\": 3 entries: 3 served, 0 refused, 0 unreachable\n"},
        {"a patch under a prefix hides the base's entry",
         {"check", "--mount", "patch.zip=Data"},
         0,
         "\"patch.zip\" at \"Data/\" entry 0 \"music.ogg\" hides \"Data.zip\" entry 0 \"Data/music.ogg\"\n"},
        {"hiding folds letters",
         {"check", "--mount", "patch.zip=Data"},
         0,
         "\"patch.zip\" at \"Data/\" entry 1 \"A.TXT\" hides \"Data.zip\" entry 1 \"Data/a.txt\"\n"},
        {"the sum counts the hidden",
         {"check", "--mount", "patch.zip=Data"},
         0,
         "2 archives, 6 entries: 6 served, 0 refused, 0 unreachable; 2 of them hidden by an earlier archive\n"},
        {"positional archives have no prefix",
         {"check", "patch.zip", "Data.zip"},
         0,
         "2 archives, 6 entries: 6 served, 0 refused, 0 unreachable; 0 of them hidden by an earlier archive\n"},
        {"positional archives in the order given",
         {"check", "full-patch.zip", "Data.zip"},
         0,
         "\"full-patch.zip\" entry 0 \"Data/MUSIC.ogg\" hides \"Data.zip\" entry 0 \"Data/music.ogg\"\n"},
        {"a refused entry hides nothing: the lookup passes it over",
         {"check", "--mount", "bad-patch.zip=Data"},
         1,
         "\"bad-patch.zip\": entry 0 \"boss.ogg\": refused: compressed with method 98 (PPMd)"},
        {"a refused entry hides nothing, the sum",
         {"check", "--mount", "bad-patch.zip=Data"},
         1,
         "2 archives, 4 entries: 3 served, 1 refused, 0 unreachable; 0 of them hidden by an earlier archive\n"},
        {"a mounted folder is searched, not checked",
         {"check", "--mount", "mods=Data", "--mount", "patch.zip=Data"},
         0,
         "\n2 archives, 6 entries"},
        {"an unreadable archive among them", {"check", "patch.zip", "text.zip"}, 2, "\"text.zip\": not a ZIP archive"},
        {"PATHs and --mount together",
         {"check", "Data.zip", "--mount", "patch.zip"},
         2,
         "",
         "asset-tool check: the PATH \"Data.zip\" conflicts with --mount: check takes archives as PATHs or with "
         "--mount and --archive, not both\nusage: asset-tool check [PATH]"},
        {"--archive and PATHs together",
         {"check", "--archive", "patch.zip", "Data.zip"},
         2,
         "",
         "asset-tool check: the PATH \"Data.zip\" conflicts with --archive: "},
        {"PATHs and --archive together",
         {"check", "Data.zip", "--archive", "patch.zip"},
         2,
         "",
         "the PATH \"Data.zip\" conflicts with --archive: "},
        {"PATHs, --mount and --archive together",
         {"check", "--mount", "patch.zip", "--archive", "Data.zip", "full-patch.zip"},
         2,
         "",
         "the PATH \"full-patch.zip\" conflicts with --mount and --archive: "},
        {"a mount the loader refuses",
         {"check", "--mount", "text.zip"},
         2,
         "",
         "asset-tool check: cannot mount \"text.zip\": neither a folder nor an archive the loader can open: not a "
         "ZIP archive"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

TEST(AssetToolWhy, WithMountsSaysWhatEachPlaceFoundInSearchOrder)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/music.ogg", "base"}, {"Data/boss.ogg", "base boss"}});
    // The contents differ in length so that the byte count shows which copy was served: "patch
    // theme" has 11 bytes, "mod theme" 9 and the disk's "disk" 4. The name Data/theme.ogg is in
    // neither the base nor the working directory, which leaves its rows to the mounts.
    WriteArchive("patch.zip", {{"music.ogg", "patch"}, {"boss.ogg", "x", 98}, {"theme.ogg", "patch theme"}});
    WriteFile("Data/music.ogg", "disk");
    WriteFile("mods/theme.ogg", "mod theme");
    // The search goes from disk through the mounts, in the order given, to Data.zip. A refused
    // entry does not end it: boss.ogg passes from entry 1 of the patch to entry 1 of the base, and
    // the run exits with 0. A mount that fails gives 2, a name that no place serves gives 1.
    const CommandRow rows[] = {
        {"disk over the patch and the base",
         {"why", "Data/music.ogg", "--mount", "patch.zip=Data"},
         0,
         "\"Data/music.ogg\": served from disk, 4 bytes\n  on disk: a regular file\n"},
        {"the patch over the base",
         {"why", "Data/theme.ogg", "--mount", "patch.zip=Data"},
         0,
         "served from patch.zip, 11 bytes\n  on disk: no such file\n"
         "  archive \"patch.zip\" at \"Data/\", looked up as \"theme.ogg\": entry 2 \"theme.ogg\" matched\n"},
        {"a refused patch entry passes to the base",
         {"why", "Data/boss.ogg", "--mount", "patch.zip=Data"},
         0,
         "  archive \"patch.zip\" at \"Data/\", looked up as \"boss.ogg\": entry 1 \"boss.ogg\" matched, refused: "
         "compressed with method 98 (PPMd); only stored (0), deflated (8), bzip2 (12), LZMA (14), Zstandard (93) "
         "and xz (95) entries are read\n"
         "  archive \"Data.zip\", looked up as \"Data/boss.ogg\": entry 1 \"Data/boss.ogg\" matched\n"},
        {"the first --mount is searched first",
         {"why", "Data/theme.ogg", "--mount", "mods=Data/", "--mount", "patch.zip=Data"},
         0,
         "served from mods, 9 bytes\n  on disk: no such file\n"
         "  folder \"mods\" at \"Data/\", looked up as \"theme.ogg\": a regular file\n"},
        {"the first --mount is searched first, the other way round",
         {"why", "Data/theme.ogg", "--mount", "patch.zip=Data", "--mount", "mods=Data/"},
         0,
         "served from patch.zip, 11 bytes\n"},
        {"a name outside the prefix",
         {"why", "Other/theme.ogg", "--mount", "patch.zip=Data"},
         1,
         "  archive \"patch.zip\" at \"Data/\", looked up as \"Other/theme.ogg\": not looked up: the name does not "
         "begin with the place's prefix\n"},
        {"a mount the loader refuses",
         {"why", "Data/music.ogg", "--mount", "none.zip"},
         2,
         "",
         "asset-tool why: cannot mount \"none.zip\": neither a folder nor an archive the loader can open: no such "
         "file\n"},
        {"--mount without a path", {"why", "a", "--mount"}, 2, "", "--mount needs a path"},
        {"help names --mount", {"why", "--help"}, 0, "--mount PATH[=PREFIX]"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

TEST(AssetToolLs, ListsWhatTheSearchPathServesAndWhere)
{
    const ScratchDir scratch;
    // The entries stand for different cases of the listing: music.ogg is served, Boss.ogg is
    // listed though refused, the file in sub shows as a folder or, with -r, by its full name, and
    // README.TXT differs from a file on disk only in letter case.
    WriteArchive("Data.zip", {{"Data/music.ogg", "base"},
                              {"Data/Boss.ogg", "x", 98},
                              {"Data/sub/level.txt", "level"},
                              {"DATA/README.TXT", "spelled as the disk spells it"}});
    WriteArchive("patch.zip", {{"music.ogg", "patch"}});
    // The working directory comes before the archive, so the two spellings of this name give one
    // line, with the disk's spelling.
    WriteFile("Data/readme.txt", "disk");
    WriteFile("mods/levels/one.lvl", "one");
    // "eq=uals=Eq" gives the path "eq=uals" and the prefix "Eq", "eq=uals=" gives the same path
    // and no prefix, and "eq=uals" alone is read as the path "eq" at "uals", which does not exist.
    WriteFile("eq=uals/e.txt", "a folder with '=' in its name");
    fs::create_directories("Empty");
    // ls exits with 1 when nothing lies under the folder and 2 for a bad mount or command line.
    // Parts that span lines also show what must not stand between: with -r, the line after
    // Data/readme.txt is the file in Data/sub, with none for the folder itself.
    const CommandRow rows[] = {
        // An empty folder is not listed: nothing under it is served.
        {"the top", {"ls"}, 0, "\"Data.zip\": disk\n\"Data/\"\n\"eq=uals/\"\n"},
        {"a folder: refused, archive, disk, subfolder, folded names once",
         {"ls", "Data"},
         0,
         "\"Data/Boss.ogg\": not served (asset-tool why tells why)\n"
         "\"Data/music.ogg\": archive \"Data.zip\"\n"
         "\"Data/readme.txt\": disk\n"
         "\"Data/sub/\"\n"},
        {"recursive: names below, no subfolder lines",
         {"ls", "Data/", "-r"},
         0,
         "\"Data/readme.txt\": disk\n\"Data/sub/level.txt\": archive \"Data.zip\"\n"},
        {"a mounted folder and archive, with prefixes",
         {"ls", "Data", "-r", "--mount", "patch.zip=Data", "--mount", "mods=Data/"},
         0,
         "\"Data/levels/one.lvl\": folder \"mods\"\n\"Data/music.ogg\": archive \"patch.zip\"\n"},
        {"PATH=PREFIX splits at the last '='",
         {"ls", "Eq", "--mount", "eq=uals=Eq"},
         0,
         "\"Eq/e.txt\": folder \"eq=uals\"\n"},
        {"PATH= is a path that holds '=', with no prefix",
         {"ls", "--mount", "eq=uals="},
         0,
         "\"e.txt\": folder \"eq=uals\"\n"},
        {"a path that holds '=' given without the last '='",
         {"ls", "--mount", "eq=uals"},
         2,
         "",
         "cannot mount \"eq\" at \"uals\": neither a folder nor an archive the loader can open: no such file; to "
         "mount \"eq=uals\" with no prefix, end it with '=': --mount \"eq=uals=\"\n"},
        {"an empty folder", {"ls", "Empty"}, 1, "nothing under \"Empty\" in any place\n"},
        {"no such folder", {"ls", "None"}, 1, "nothing under \"None\" in any place\n"},
        {"no such archive to mount",
         {"ls", "--mount", "none.zip"},
         2,
         "",
         "asset-tool ls: cannot mount \"none.zip\": neither a folder nor an archive the loader can open: no such "
         "file\n"},
        {"a file that is not an archive", {"ls", "--mount", "Data/readme.txt"}, 2, "", "not a ZIP archive"},
        {"a prefix with a \"..\" segment",
         {"ls", "--mount", "mods=Data/../x"},
         2,
         "",
         "cannot mount \"mods\" at \"Data/../x\": its prefix holds a \"..\" segment\n"},
        {"mounted twice",
         {"ls", "--mount", "mods", "--mount", "mods"},
         2,
         "",
         "cannot mount \"mods\": mounted already\n"},
        {"help", {"ls", "--help"}, 0, "usage: asset-tool ls [FOLDER] [-r]"},
        {"help says how to mount a path that holds '='", {"ls", "--help"}, 0, "(--mount 'a=b=' mounts a=b)"},
        {"two folders", {"ls", "a", "b"}, 2, "", "usage: asset-tool ls"},
        {"an unknown option", {"ls", "--all"}, 2, "", "no option --all"},
    };
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

// Hostile archives the fuzzers kept: check reads each to the end.
// One name rule in every place, as why, ls and check show it, and the
// working directory left out as a game can leave it out.
TEST(AssetTool, ShowsTheFolderRulesAndCanLeaveTheWorkingDirectoryOut)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/levels/one.lvl", "base"}, {"Data/x.txt", "base x"}});
    // The names that end in '/' are folder entries. check leaves them out of its entry count and
    // gives them after the sum, so these three read as 1 entry served and 2 folder entries.
    WriteArchive("folders.zip", {{"Data/", ""}, {"Data/levels/", ""}, {"Data/levels/two.lvl", "two"}});
    // Has as many bytes as the archive's copy, 6, so the rows tell the two apart by the place
    // named and not by the size.
    WriteFile("Data/x.txt", "disk x");
    WriteFile("mods/Data/Levels/One.LVL", "mod");
    WriteFile("outside.txt", "outside the mod");
    // Takes the error of create_symlink, which would otherwise throw where links cannot be made;
    // the row for the link is then left out.
    std::error_code noLink;
    // A relative link target is resolved from the link's own folder, so from mods/Data two steps
    // up lead to outside.txt beside mods, outside the mounted folder.
    fs::create_symlink("../../outside.txt", "mods/Data/boss.ogg", noLink);
    std::vector<CommandRow> rows = {
        {"a folder folds case",
         {"why", "data/levels/one.lvl", "--mount", "mods"},
         0,
         "served from mods, 3 bytes\n  on disk: no such file\n  folder \"mods\", looked up as "
         "\"data/levels/one.lvl\": "},
        {"a folder turns backslashes",
         {"why", "Data\\Levels\\One.LVL", "--mount", "mods"},
         0,
         "served from mods, 3 bytes\n"},
        {"the working directory first", {"why", "Data/x.txt"}, 0, "served from disk, 6 bytes\n"},
        {"the working directory left out",
         {"why", "Data/x.txt", "--no-working-directory"},
         0,
         "\"Data/x.txt\": served from Data.zip, 6 bytes\n  archive \"Data.zip\", looked up as"},
        {"ls without the working directory",
         {"ls", "Data", "--no-working-directory"},
         0,
         "\"Data/levels/\"\n\"Data/x.txt\": archive \"Data.zip\"\n"},
        {"ls lists a folder's spelling once, found as a lookup finds it",
         {"ls", "DATA/LEVELS", "--mount", "mods"},
         0,
         "\"Data/Levels/One.LVL\": folder \"mods\"\n"},
        {"a folder entry is no asset",
         {"why", "Data/levels/", "--mount", "folders.zip"},
         1,
         "  archive \"folders.zip\", looked up as \"Data/levels/\": not looked up: the name ends in '/', a folder, "
         "not an asset\n"},
        {"check counts folder entries apart",
         {"check", "folders.zip"},
         0,
         "1 entry: 1 served, 0 refused, 0 unreachable; 2 folder entries\n"},
        {"check takes --no-working-directory",
         {"check", "--no-working-directory", "--archive", "folders.zip"},
         0,
         "1 entry: 1 served"},
        {"help names --no-working-directory", {"ls", "--help"}, 0, "--no-working-directory"},
    };
    // Where the file system folds case itself (Windows), the spelling asked
    // for opens at once.
    if (!fs::exists("mods/DATA/LEVELS/ONE.LVL"))
        rows.push_back({"why says the spelling a folder found",
                        {"why", "data/levels/one.lvl", "--mount", "mods"},
                        0,
                        "looked up as \"data/levels/one.lvl\": found as \"Data/Levels/One.LVL\", a regular file\n"});
    if (!noLink)
        rows.push_back({"a link out of a mounted folder",
                        {"why", "Data/boss.ogg", "--mount", "mods"},
                        1,
                        "  folder \"mods\", looked up as \"Data/boss.ogg\": not served: a symbolic link leads out "
                        "of the folder\n"});
    for (const CommandRow& row : rows)
        ExpectRun(row);
}

// Runs check on each regular file below the regressions folder. What it prints about them is not
// fixed here, so ExpectRun is not used; a run only has to end with one of the three statuses that
// check gives in the tables above.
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
    // Without this an empty folder would let the test pass having run nothing.
    EXPECT_GT(checked, 0u);
}
} // namespace
