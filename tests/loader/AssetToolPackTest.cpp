// asset-tool pack, run as a user runs it: its exit status, what it prints and
// the archive it leaves, read back by the loader and by other readers.
#include "FileData.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// ASSET_TOOL_PATH has to be a macro holding a string literal. The terminal test at the end puts
// this path between single quotes in a shell command, so the path must not contain one.
const std::string AssetTool = ASSET_TOOL_PATH;

// Puts the program's path in front, so the tables below list only what a user types after the
// program name. Relative paths in `args` are resolved against the current directory, which several
// tests change before they call this.
ProgramRun Tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{AssetTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// Lists one level only, hidden files included, so a temporary file left beside an archive shows
// up. The order of directory_iterator is unspecified, which is why callers compare only with an
// empty list or a single name.
std::vector<std::string> FolderContent(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().u8string());
    return names;
}

// Random bytes below `symbols`: deflate can save only what Huffman codes save
// on them, about 1.7 % of each byte for 224 symbols and 4 % for 192.
std::string RandomBytesBelow(std::size_t size, unsigned symbols, unsigned seed)
{
    // The standard fixes mt19937's sequence, while the library's distributions may differ between
    // implementations. Taking the remainder directly therefore gives the same bytes for the same
    // seed on each platform. `symbols` must not be 0.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() % symbols);
    return bytes;
}

// Text that deflates well, as shaders, scripts and level files do.
std::string Text(std::size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "vertex " + std::to_string(line) + " at " + std::to_string(line * 7 % 1000) + " colour red\n";
    // The loop stops at or past `size`, so the last line is usually cut short to make the length
    // exact.
    text.resize(size);
    return text;
}

// The fields of one entry that the tests look at, read from the archive's
// central directory and the entry's local header.
struct ListedEntry
{
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t localMethod = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t localTime = 0;
    std::uint16_t localDate = 0;
    std::uint16_t needed = 0; // version needed to extract
    std::uint16_t localNeeded = 0;
};

// Reads a little-endian number of up to 8 bytes, starting from its highest byte: 50 4b 05 06 gives
// 0x06054b50. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
// rest. at() throws when a field lies outside the archive, so a truncated file fails the test
// instead of being read past its end.
std::uint64_t Field(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// An archive with no comment, as the tool writes it; Zip64 end records followed.
std::vector<ListedEntry> ListEntries(const std::string& archive)
{
    // Without a comment the end record is exactly the last 22 bytes. A shorter archive makes the
    // subtraction wrap round, and the first Field call then throws.
    const std::size_t end = archive.size() - 22;
    // EXPECT rather than ASSERT here and below: the ASSERT macros return without a value, so they
    // do not compile in a function that returns one.
    EXPECT_EQ(Field(archive, end, 4), 0x06054b50u);
    std::uint64_t count = Field(archive, end + 10, 2);
    std::uint64_t offset = Field(archive, end + 16, 4);
    // The 20-byte Zip64 locator, if there is one, sits directly before the end record. When found,
    // the Zip64 record's count and offset replace the classic ones, whether or not those hold
    // placeholders.
    if (end >= 20 && Field(archive, end - 20, 4) == 0x07064b50u)
    {
        // The locator keeps the position of the Zip64 end record 8 bytes in, and end - 20 + 8 is
        // end - 12.
        const std::size_t zip64End = static_cast<std::size_t>(Field(archive, end - 12, 8));
        EXPECT_EQ(Field(archive, zip64End, 4), 0x06064b50u);
        count = Field(archive, zip64End + 32, 8);
        offset = Field(archive, zip64End + 48, 8);
    }
    std::vector<ListedEntry> entries;
    std::size_t at = static_cast<std::size_t>(offset);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // This signature also checks the step made at the end of the previous round: a wrong
        // length there would land `at` on other bytes.
        EXPECT_EQ(Field(archive, at, 4), 0x02014b50u);
        ListedEntry entry;
        const std::size_t nameLength = Field(archive, at + 28, 2);
        entry.name = archive.substr(at + 46, nameLength);
        entry.method = static_cast<std::uint16_t>(Field(archive, at + 10, 2));
        entry.needed = static_cast<std::uint16_t>(Field(archive, at + 6, 2));
        entry.time = static_cast<std::uint16_t>(Field(archive, at + 12, 2));
        entry.date = static_cast<std::uint16_t>(Field(archive, at + 14, 2));
        // Offset of the entry's local header, read from the 32-bit field alone. A Zip64 extra
        // field is not looked at, so this suits archives whose local headers start below 4 GiB.
        const std::size_t local = static_cast<std::size_t>(Field(archive, at + 42, 4));
        entry.localMethod = static_cast<std::uint16_t>(Field(archive, local + 8, 2));
        entry.localNeeded = static_cast<std::uint16_t>(Field(archive, local + 4, 2));
        entry.localTime = static_cast<std::uint16_t>(Field(archive, local + 10, 2));
        entry.localDate = static_cast<std::uint16_t>(Field(archive, local + 12, 2));
        entries.push_back(entry);
        // The fixed part of a central header is 46 bytes, followed by the name, the extra field
        // and the comment. "Data/a.txt" with neither extra field nor comment takes 46 + 10 = 56
        // bytes.
        at += 46 + nameLength + Field(archive, at + 30, 2) + Field(archive, at + 32, 2);
    }
    return entries;
}

// For its life, lookups go to `archive` from an empty folder, so that no file
// on disk answers them.
class ArchiveOnly
{
public:
    // The archive's path is made absolute, and the folder and the old ArchivePath are saved,
    // before the body changes directory. A relative path resolved afterwards would point into
    // "lookups".
    explicit ArchiveOnly(const fs::path& archive)
        : m_archive(fs::absolute(archive).string()), m_folder(fs::current_path()), m_previous(ArchivePath)
    {
        // Does nothing when the folder exists already, so a test may create one ArchiveOnly after
        // another in the same directory. Nothing may be written into "lookups", or a lookup could
        // find it on disk.
        fs::create_directory("lookups");
        fs::current_path("lookups");
        // ArchivePath now points into m_archive's buffer, so it is valid only while this object
        // lives.
        ArchivePath = m_archive.c_str();
    }
    // Puts back both globals. Tests that loop over rows need this, because their next round uses
    // relative paths such as "Data.zip" again.
    ~ArchiveOnly()
    {
        ArchivePath = m_previous;
        fs::current_path(m_folder);
    }
    // A copy would restore the globals a second time, at the end of its own life, and perhaps in
    // the wrong order.
    ArchiveOnly(const ArchiveOnly&) = delete;
    ArchiveOnly& operator=(const ArchiveOnly&) = delete;

private:
    std::string m_archive;
    fs::path m_folder;
    // Not owned: whatever ArchivePath pointed to before has to outlive this object.
    const char* m_previous;
};

// `command -v` exits with 0 when the shell can find the program. The name goes into the command
// line unquoted, so pass a plain program name. On Windows the answer is always no, and whatever
// depends on it is skipped.
bool Installed(const std::string& program)
{
#ifdef _WIN32
    (void)program;
    return false;
#else
    return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
#endif
}

// Python's zipfile tests every entry and prints how many there are.
const char* const PythonZipTest = "import sys, zipfile\n"
                                  "archive = zipfile.ZipFile(sys.argv[1])\n"
                                  "assert archive.testzip() is None\n"
                                  "print(len(archive.namelist()))\n";
} // namespace

TEST(AssetToolCommandLine, WrongCommandLinesExit2WithAUsageLine)
{
    const ScratchDir scratch;
    // A real folder with a file in it makes "pack Data -o out.zip" a valid command line, so that a
    // row built from it fails for the one thing its description names.
    fs::create_directory("Data");
    WriteFile("Data/a.txt", "a");
    const struct
    {
        const char* description;
        std::vector<std::string> args;
        // Looked for as a substring, so the text around it may change without breaking the row.
        const char* says; // on standard error
    } rows[] = {
        {"no command", {}, "usage: asset-tool COMMAND"},
        {"an unknown command", {"unpack", "Data"}, "no command \"unpack\""},
        {"pack with nothing", {"pack"}, "usage: asset-tool pack DIR -o PATH"},
        {"no -o", {"pack", "Data"}, "no archive given"},
        {"-o with no path", {"pack", "Data", "-o"}, "-o needs a PATH"},
        {"no folder", {"pack", "-o", "out.zip"}, "no DIR given"},
        {"two folders", {"pack", "Data", "Data", "-o", "out.zip"}, "one DIR only"},
        {"an unknown option", {"pack", "Data", "-o", "out.zip", "--fast"}, "no option --fast"},
        {"an unknown method", {"pack", "Data", "-o", "out.zip", "--method", "lz4"}, "no method lz4"},
        {"--method with no method", {"pack", "Data", "-o", "out.zip", "--method"}, "--method needs a METHOD"},
        {"a folder that is not there", {"pack", "Missing", "-o", "out.zip"}, "Missing: not a folder"},
        {"a file for a folder", {"pack", "Data/a.txt", "-o", "out.zip"}, "Data/a.txt: not a folder"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        const ProgramRun run = Tool(row.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The rows share one directory, so an archive written by one of them also fails the rows
        // after it.
        EXPECT_FALSE(fs::exists("out.zip"));
    }
}

TEST(AssetToolCommandLine, HelpGoesToStandardOutput)
{
    // The second row's text ends in a newline and so pins the whole option list: a new option of
    // pack has to be added here too. The third row has no -o, which alone would be an error, and
    // shows that a request for help wins over it.
    const struct
    {
        const char* description;
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {"the overview", {"--help"}, "asset-tool COMMAND --help"},
        {"pack",
         {"pack", "--help"},
         "usage: asset-tool pack DIR -o PATH [--method [GLOB=]METHOD]... [--no-frames] [--verify] [--no-index]\n"},
        {"pack, after other arguments", {"pack", "Data", "-h"}, "usage: asset-tool pack DIR"},
        {"why", {"why", "--help"}, "usage: asset-tool why"},
        {"check", {"check", "--help"}, "usage: asset-tool check"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        const ProgramRun run = Tool(row.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST(AssetToolPack, TheSameFilesGiveTheSameBytes)
{
    const ScratchDir scratch;
    // Covers a subfolder, an upper-case name, a file stored for its signature and an empty one.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"b.txt", Text(5000)},
        {"a/z.png", "\x89PNG\r\n\x1a\n" + RandomBytes(3000, 1)},
        {"a/Y.txt", Text(100)},
        {"c", ""},
    };
    // Both trees end in a folder called Data. Entry names begin with that last component, so "one"
    // and "two" do not get into the archives and cannot make them differ.
    for (const auto& [name, content] : files)
        WriteFile("one/Data/" + name, content);
    // The same files written in the other order, at another time, with other permissions.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
    {
        WriteFile("two/Data/" + it->first, it->second);
        fs::last_write_time("two/Data/" + it->first, fs::file_time_type::clock::now() - std::chrono::hours(1000));
        fs::permissions("two/Data/" + it->first, fs::perms::owner_read | fs::perms::owner_write);
    }

    ASSERT_EQ(Tool({"pack", "one/Data", "-o", "one.zip"}).status, 0);
    // The second run over the same tree catches anything that varies from run to run, such as the
    // clock. The run over "two" catches what comes from the file system: listing order, file times
    // and permissions.
    ASSERT_EQ(Tool({"pack", "one/Data", "-o", "again.zip"}).status, 0);
    ASSERT_EQ(Tool({"pack", "two/Data", "-o", "two.zip"}).status, 0);
    const std::string archive = ReadWholeFile("one.zip");
    EXPECT_EQ(ReadWholeFile("again.zip"), archive);
    EXPECT_EQ(ReadWholeFile("two.zip"), archive);

    // Sorted byte by byte (upper case first), every entry dated 1980-01-01 00:00
    // in both its headers.
    std::vector<std::string> names;
    for (const ListedEntry& entry : ListEntries(archive))
    {
        names.push_back(entry.name);
        EXPECT_EQ(entry.time, 0) << entry.name;
        // A DOS date holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since
        // 1980 above them. 1 << 5 | 1 is 33: month 1, day 1, year 1980 + 0.
        EXPECT_EQ(entry.date, 1 << 5 | 1) << entry.name;
        EXPECT_EQ(entry.localTime, 0) << entry.name;
        EXPECT_EQ(entry.localDate, 1 << 5 | 1) << entry.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Data/a/Y.txt", "Data/a/z.png", "Data/b.txt", "Data/c"}));
}

TEST(AssetToolPack, AnArchiveInTheFolderIsNotPackedIntoItself)
{
    const ScratchDir scratch;
    WriteFile("Data/a.txt", "a");
    ASSERT_EQ(Tool({"pack", "Data", "-o", "Data/Data.zip"}).status, 0);
    const std::string first = ReadWholeFile("Data/Data.zip");
    // The first run starts with no archive in the folder; this one finds the first run's output
    // there. Equal bytes mean that it was left out.
    ASSERT_EQ(Tool({"pack", "Data", "-o", "Data/Data.zip"}).status, 0);
    EXPECT_EQ(ReadWholeFile("Data/Data.zip"), first);
    // Equality alone would also hold if both runs had packed something extra in the same way, so
    // the count is checked as well.
    EXPECT_EQ(ListEntries(first).size(), 1u);
}

TEST(AssetToolPack, StoresWhatIsCompressedAlreadyAndDeflatesTheRest)
{
    const ScratchDir scratch;
    // Most signatures are followed by text that deflates well, so method 0 there can only come
    // from recognising the content, not from trying to deflate it. The two RIFF rows differ from
    // byte 8 on, so "RIFF" alone must not decide; their strings take an explicit length because of
    // the zero bytes inside. For 20000 bytes, 1/32 is 625: Huffman codes save about 360 with 224
    // symbols (32 codes of 7 bits, 192 of 8) and about 830 with 192 symbols (64 of 7, 128 of 8).
    const struct
    {
        const char* description;
        const char* name;
        std::string content;
        std::uint16_t method;
    } rows[] = {
        {"PNG", "picture.png", "\x89PNG\r\n\x1a\n" + RandomBytes(20000, 1) + Text(20000), 0},
        {"Ogg", "music.ogg", "OggS" + RandomBytes(20000, 2) + Text(20000), 0},
        {"JPEG", "photo.jpg", "\xff\xd8\xff\xe0" + Text(20000), 0},
        {"MP3 with an ID3 tag", "song.mp3", "ID3\x04" + Text(20000), 0},
        {"MP3 from its first frame", "bare.mp3", "\xff\xfb\x90\x64" + Text(20000), 0},
        {"FLAC", "sound.flac", "fLaC" + Text(20000), 0},
        {"WebP", "picture.webp", std::string("RIFF\x10\x27\0\0WEBPVP8 ", 16) + Text(20000), 0},
        {"WAVE, a RIFF file too", "sound.wav", std::string("RIFF\x10\x27\0\0WAVEfmt ", 16) + Text(20000), 8},
        {"ZIP", "inner.zip", "PK\x03\x04" + Text(20000), 0},
        {"a PNG named otherwise", "picture.dat", "\x89PNG\r\n\x1a\n" + Text(20000), 0},
        {"text", "level.txt", Text(20000), 8},
        {"text named like a PNG", "level.png", Text(20000), 8},
        {"random bytes, which do not deflate", "noise.bin", RandomBytes(20000, 3), 0},
        {"bytes deflate saves under 1/32 of", "nearly.bin", RandomBytesBelow(20000, 224, 6), 0},
        {"bytes deflate saves over 1/32 of", "somewhat.bin", RandomBytesBelow(20000, 192, 7), 8},
        {"an empty file", "empty.txt", "", 0},
    };
    for (const auto& row : rows)
        WriteFile(std::string("Data/") + row.name, row.content);
    ASSERT_EQ(Tool({"pack", "Data", "-o", "Data.zip"}).status, 0);

    // Read before ArchiveOnly changes the directory: from "lookups" the relative path would find
    // no archive.
    const std::vector<ListedEntry> entries = ListEntries(ReadWholeFile("Data.zip"));
    const ArchiveOnly lookups("Data.zip");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        const std::string name = std::string("Data/") + row.name;
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const ListedEntry& listed) { return listed.name == name; });
        // Stops the test here, since the lines below dereference the iterator.
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->method, row.method);
        EXPECT_EQ(entry->localMethod, row.method);
        EXPECT_EQ(LookUp(name).bytes, row.content);
    }
}

// Each method compresses what it shrinks, stores the rest by the same rule,
// gives the same bytes on every run, and the loader reads it back. The
// version needed to extract is APPNOTE's for the method: 4.6 for bzip2, 6.3
// for LZMA and what came after it (Zstandard, xz), else deflate's 2.0.
TEST(AssetToolPack, EachMethodPacksWhatItShrinks)
{
    const ScratchDir scratch;
    // Only level.txt should be compressed. The others are stored for three different reasons: a
    // known signature, bytes that do not shrink, and no bytes at all.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Data/level.txt", Text(300000)},
        {"Data/picture.png", "\x89PNG\r\n\x1a\n" + Text(20000)},
        {"Data/noise.bin", RandomBytes(20000, 8)},
        {"Data/empty", ""},
    };
    for (const auto& [name, content] : files)
        WriteFile(name, content);
    const struct
    {
        const char* method;
        std::uint16_t number; // level.txt's; the others are stored
        const char* says;
        std::uint16_t needed; // level.txt's; the stored ones need 2.0
    } rows[] = {
        {"deflate", 8, "(3 stored, 1 deflated)", 20}, {"zstd", 93, "(3 stored, 1 Zstandard)", 63},
        {"xz", 95, "(3 stored, 1 xz)", 63},           {"bzip2", 12, "(3 stored, 1 bzip2)", 46},
        {"store", 0, "(4 stored, 0 compressed)", 20},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.method);
        const ProgramRun run = Tool({"pack", "Data", "-o", "Data.zip", "--method", row.method, "--verify"});
        // ASSERT, because after a failed run the checks below would read the archive left by the
        // row before.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
        // Run without --verify, so the comparison also shows that verifying does not change the
        // archive.
        ASSERT_EQ(Tool({"pack", "Data", "-o", "again.zip", "--method", row.method}).status, 0);
        const std::string archive = ReadWholeFile("Data.zip");
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
        // archives.
        EXPECT_TRUE(ReadWholeFile("again.zip") == archive) << "another run gave other bytes";
        for (const ListedEntry& entry : ListEntries(archive))
        {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.method, entry.name == "Data/level.txt" ? row.number : 0);
            EXPECT_EQ(entry.localMethod, entry.method);
            // The field holds ten times the version: 63 is 6.3, 46 is 4.6 and 20 is 2.0.
            EXPECT_EQ(entry.needed, entry.name == "Data/level.txt" ? row.needed : 20);
            EXPECT_EQ(entry.localNeeded, entry.needed);
        }
        // Made inside the loop on purpose: its destructor returns to the scratch directory before
        // the next row runs the tool on "Data".
        const ArchiveOnly lookups("Data.zip");
        for (const auto& [name, content] : files)
        {
            SCOPED_TRACE(name);
            EXPECT_TRUE(LookUp(name).bytes == content);
        }
    }
}

// An entry the loader's default limits keep from a whole load is packed, with
// one line on standard error naming it and the limit; --verify reads it all
// the same. Deflate never reaches the ratio; the other methods do on zeros.
TEST(AssetToolPack, WarnsOfAnEntryTheDefaultLimitsRefuse)
{
    const ScratchDir scratch;
    // 65 MiB is just above the 64 MiB from which the ratio counts. With 68,157,440 bytes the
    // warning is due once the compressed size is about 66,000 bytes or less. Deflate cannot get
    // there: its longest match gives 258 bytes for at least 2 bits, which is 1032 to 1.
    WriteFile("Data/zeros.bin", std::string(65u << 20, '\0'));
    // Also all zeros, but far below 64 MiB, so its ratio must not cause a warning.
    WriteFile("Data/small.txt", std::string(100000, '\0'));
    const std::string warning = "asset-tool pack: warning: \"Data/zeros.bin\": a whole load refuses it: above 64 MiB, "
                                "its recorded size is more than 1032 times its compressed size (AssetLimits::ratio)";
    const struct
    {
        const char* method;
        bool warns;
    } rows[] = {{"zstd", true}, {"xz", true}, {"deflate", false}, {"store", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.method);
        const ProgramRun run = Tool({"pack", "Data", "-o", "Data.zip", "--method", row.method, "--verify"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find(warning) != std::string::npos, row.warns) << run.err;
        // Counting newlines shows that the warning is the only line, hence that small.txt got
        // none, and that the methods which do not warn print nothing.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.warns ? 1 : 0) << run.err;
    }
}

TEST(AssetToolPack, RefusesBeforeWritingAnything)
{
    const ScratchDir scratch;
    // Root reads any file: the unreadable one is packed by nobody instead.
    std::vector<std::string> asNobody;
#ifndef _WIN32
    // File permissions do not stop root, so the row with the unreadable file would be packed
    // without complaint. setpriv starts the tool with the ids of nobody and without extra groups.
    if (::geteuid() == 0)
        asNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
#endif
    const struct
    {
        const char* description;
        std::function<void()> make; // in the working directory, beside Data/a.txt
        // Part of the name the message must contain. For the long name its tail is enough: "Data/"
        // + 200 + "/" + 50 is 5 + 200 + 1 + 50 = 256 bytes, one more than the longest name
        // VerifiedArchiveServesEveryFile packs.
        const char* file;
        const char* why;
        bool posixOnly;
        bool unprivileged;
    } rows[] = {
        {"a name holding \"/..\"", [] { WriteFile("Data/..hidden", "x"); }, "Data/..hidden",
         "the loader can never look up its name: holds \"/..\"", false, false},
#ifndef _WIN32
        {"a backslash in a name", [] { WriteFile("Data/a\\b.txt", "x"); }, "Data/a\\b.txt",
         "the loader can never look up its name: holds a backslash", true, false},
        {"a name of 256 bytes", [] { WriteFile("Data/" + std::string(200, 'd') + "/" + std::string(50, 'n'), "x"); },
         "/nnnnn", "the loader can never look up its name: 256 bytes or longer", true, false},
        {"a link out of the folder",
         [] {
             // The target has to exist, or the link would be refused as one to nothing instead of
             // one that leaves the folder.
             WriteFile("outside.txt", "x");
             // A link's target is relative to the folder the link is in, so "../outside.txt" is
             // the file beside Data.
             fs::create_symlink("../outside.txt", "Data/inside.txt");
         },
         "Data/inside.txt", "a symbolic link that leaves Data", true, false},
        {"a link to a folder above it",
         [] {
             fs::create_directory("Data/sub");
             // Seen from Data/sub, ".." is Data itself, so following the link would come back to
             // "sub" and "up" without end.
             fs::create_directory_symlink("..", "Data/sub/up");
         },
         "Data/sub/up", "a symbolic link that loops", true, false},
        {"a link to itself", [] { fs::create_symlink("self", "Data/self"); }, "Data/self", "a symbolic link that loops",
         true, false},
        {"a link to nothing", [] { fs::create_symlink("gone", "Data/link"); }, "Data/link",
         "a symbolic link to nothing", true, false},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("Data/pipe", 0644), 0); }, "Data/pipe", "not a regular file (a FIFO)", true,
         false},
        {"a file that cannot be read",
         [] {
             WriteFile("Data/secret.txt", "x");
             fs::permissions("Data/secret.txt", fs::perms::none);
         },
         "Data/secret.txt", "cannot be read: Permission denied", true, true},
#endif
    };
    int number = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        // A folder of its own for each row: a bad file left from an earlier row would otherwise be
        // refused in place of this row's.
        const fs::path folder = scratch.Path() / ("row" + std::to_string(number++));
        fs::create_directories(folder / "out");
        fs::current_path(folder);
        WriteFile("Data/a.txt", "a");
        // Runs after Data/a.txt is written, because the symbolic link and FIFO calls need Data to
        // exist.
        row.make();
        // nobody must be able to write beside the archive.
        fs::permissions("out", fs::perms::all);
        std::vector<std::string> argv = row.unprivileged ? asNobody : std::vector<std::string>{};
        argv.insert(argv.end(), {AssetTool, "pack", "Data", "-o", "out/Data.zip"});

        const ProgramRun fresh = RunProgram(argv);
        EXPECT_EQ(fresh.status, 2);
        // One line exactly: the refusal names a single file and nothing follows it. ASSERT ends
        // the whole test, so the remaining rows do not run.
        ASSERT_EQ(Lines(fresh.err).size(), 1u) << fresh.err;
        EXPECT_NE(fresh.err.find(row.file), std::string::npos) << fresh.err;
        EXPECT_NE(fresh.err.find(row.why), std::string::npos) << fresh.err;
        EXPECT_EQ(fresh.out, "");
        // The archive has a folder to itself so that this check sees any leftover, under whatever
        // name, and not just a Data.zip.
        EXPECT_EQ(FolderContent("out"), std::vector<std::string>{});

        // The same command again, now with an archive in place: a refusal must neither replace nor
        // truncate it.
        WriteFile("out/Data.zip", "the archive before");
        const ProgramRun replacing = RunProgram(argv);
        EXPECT_EQ(replacing.status, 2);
        EXPECT_EQ(ReadWholeFile("out/Data.zip"), "the archive before");
        EXPECT_EQ(FolderContent("out"), std::vector<std::string>{"Data.zip"});
        fs::current_path(scratch.Path());
    }
}

// The refusals look at the entries' names: the way to DIR is not part of
// them, only DIR's last name (the folder's own, when that is "." or "..").
TEST(AssetToolPack, NamesEntriesAfterTheFolderNotTheWayToIt)
{
    const ScratchDir scratch;
    WriteFile("Data/a.txt", "a");
    // Sub must be a real folder, since the system resolves "Sub/../Data" by going through it. That
    // way contains "/..", which is refused in an entry's name but has to be accepted here.
    fs::create_directory("Sub");
    const struct
    {
        const char* description;
        const char* from; // the working directory
        const char* folder;
    } rows[] = {
        {"a way through \"..\"", ".", "Sub/../Data"},
        {"\".\" from inside the folder", "Data", "."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        fs::current_path(scratch.Path() / row.from);
        // Absolute, because the second row runs from inside Data, and outside the folder being
        // packed.
        const fs::path archive = scratch.Path() / "out.zip";
        const ProgramRun run = Tool({"pack", row.folder, "-o", archive.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> names;
        for (const ListedEntry& entry : ListEntries(ReadWholeFile(archive)))
            names.push_back(entry.name);
        EXPECT_EQ(names, std::vector<std::string>{"Data/a.txt"});
        fs::current_path(scratch.Path());
        // Removed so that the next row cannot pass on this row's archive.
        fs::remove(archive);
    }
}

#ifndef _WIN32
// A symbolic link to the folder names the entries as given, not by its target;
// links inside are still followed as far as the folder it leads to, no further.
TEST(AssetToolPack, NamesEntriesAfterALinkToTheFolderNotItsTarget)
{
    const ScratchDir scratch;
    WriteFile("assets/v2/a.txt", "a");
    WriteFile("assets/v2/sub/b.txt", "b");
    // Relative to assets/v2, so it leads to assets/v2/sub/b.txt and stays inside the folder. It
    // must become an entry of its own beside the file it points to.
    fs::create_symlink("sub/b.txt", "assets/v2/inside.txt");
    fs::create_directory_symlink("assets/v2", "Data");
    fs::create_directory_symlink("Data", "Again");
    const struct
    {
        const char* description;
        const char* folder;
        const char* name; // the entries' first component
    } rows[] = {
        {"a link", "Data", "Data"},
        {"a link, with a slash", "Data/", "Data"},
        {"a link, through \".\"", "./Data/.", "Data"},
        {"a link to a link", "Again", "Again"},
        {"the target itself", "assets/v2", "v2"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        const ProgramRun run = Tool({"pack", row.folder, "-o", "out.zip", "--verify"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> names;
        for (const ListedEntry& entry : ListEntries(ReadWholeFile("out.zip")))
            names.push_back(entry.name);
        const std::string name = row.name;
        EXPECT_EQ(names, (std::vector<std::string>{name + "/a.txt", name + "/inside.txt", name + "/sub/b.txt"}));
        fs::remove("out.zip");
    }

    // Added only after the rows above, which all need a folder that packs without a refusal.
    WriteFile("assets/outside.txt", "outside");
    // Leads to assets/outside.txt, still within assets but outside v2, the folder that Data points
    // to. This is the limit for links inside.
    fs::create_symlink("../outside.txt", "assets/v2/out.txt");
    const ProgramRun run = Tool({"pack", "Data", "-o", "out.zip"});
    EXPECT_EQ(run.status, 2);
    // The whole message is compared, since both names in it must use Data as given on the command
    // line and not assets/v2.
    EXPECT_EQ(run.err, "asset-tool pack: Data/out.txt: a symbolic link that leaves Data\n");
    EXPECT_FALSE(fs::exists("out.zip"));
}
#endif

TEST(AssetToolPack, AFailedWriteLeavesNothing)
{
    const ScratchDir scratch;
    WriteFile("Data/a.txt", "a");
    // Exit status 1 stands for a failure while doing the work; wrong command lines and refused
    // files give 2.
    const ProgramRun run = Tool({"pack", "Data", "-o", "missing/Data.zip"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
    // The tool must not create the missing parent folder either.
    EXPECT_FALSE(fs::exists("missing"));
}

#ifndef _WIN32
// Once the file beside PATH exists, a pack that fails removes it and leaves
// PATH as it was.
TEST(AssetToolPack, AFailedPackLeavesNoFileBesidePath)
{
    const ScratchDir scratch;
    // Random bytes are stored, so the archive exceeds 200,000 bytes. The shell's limit of 64
    // blocks is 32 KiB or 64 KiB, depending on its block size, and is passed in both cases.
    WriteFile("Data/noise.bin", RandomBytes(200000, 8));
    const struct
    {
        const char* description;
        // In the first row AssetTool follows the script text and so becomes $0, which spares
        // quoting it inside the script. The ignored signal and the size limit both carry over exec
        // to the tool.
        std::vector<std::string> argv;
        const char* says;  // on standard error
        const char* needs; // a file the row needs, or null
    } rows[] = {
        // SIGXFSZ ignored, a write past the limit fails with EFBIG instead.
        {"a write error",
         {"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" pack Data -o out/Data.zip", AssetTool},
         "cannot write",
         nullptr},
        // Linux makes up a new uuid at every read: the loader serves other
        // bytes than the file gives at the second read.
        {"--verify finds other bytes",
         {AssetTool, "pack", "/proc/sys/kernel/random", "-o", "out/Data.zip", "--verify"},
         "the loader serves other bytes for random/uuid",
         "/proc/sys/kernel/random/uuid"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        // The null check comes first, because a row without a needed file has no path to test. A
        // skipped row does not fail the test.
        if (row.needs && !fs::exists(row.needs))
        {
            std::cout << "[ SKIPPED  ] " << row.description << ": no " << row.needs << "\n";
            continue;
        }
        // Starts the row with the old archive alone in "out", so a leftover from the row before
        // cannot be blamed on this one.
        fs::remove_all("out");
        WriteFile("out/Data.zip", "the archive before");
        const ProgramRun run = RunProgram(row.argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(FolderContent("out"), std::vector<std::string>{"Data.zip"});
        EXPECT_EQ(ReadWholeFile("out/Data.zip"), "the archive before");
    }
}
#endif

TEST(AssetToolPack, VerifiedArchiveServesEveryFile)
{
    const ScratchDir scratch;
    // The longest name counts 5 + 200 + 1 + 49 = 255 bytes; RefusesBeforeWritingAnything has the
    // same shape with one byte more.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Data/level.txt", Text(6 << 20)},
        {"Data/picture.png", "\x89PNG\r\n\x1a\n" + RandomBytes(100000, 4)},
        {"Data/deep/er/still/file.txt", Text(1000)},
        {"Data/with space.txt", "spaced"},
        {"Data/empty", ""},
#ifndef _WIN32
        {"Data/\xc3\x96l.txt", "UTF-8 name"},
        {"Data/" + std::string(200, 'd') + "/" + std::string(49, 'n'), "the longest name a lookup takes, 255 bytes"},
#endif
    };
    for (const auto& [name, content] : files)
        WriteFile(name, content);
    // An archive already in place must be replaced on success, where the failing tests above
    // require it to survive.
    WriteFile("out/Data.zip", "the archive before");

    const ProgramRun run = Tool({"pack", "Data", "-o", "out/Data.zip", "--verify"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Not on a terminal: no progress bar, only the summary line.
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_NE(run.out.find("out/Data.zip: " + std::to_string(files.size()) + " files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;
    // Whatever the tool wrote beside the archive on the way has to be gone after a successful run
    // too.
    EXPECT_EQ(FolderContent("out"), std::vector<std::string>{"Data.zip"});

    const ArchiveOnly lookups("out/Data.zip");
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(LookUp(name).bytes, content);
    }
}

TEST(AssetToolPack, OtherReadersAcceptTheArchive)
{
    const ScratchDir scratch;
    WriteFile("Data/level.txt", Text(300000));
    WriteFile("Data/picture.png", "\x89PNG\r\n\x1a\n" + RandomBytes(50000, 5));
    WriteFile("Data/sub/empty", "");
    ASSERT_EQ(Tool({"pack", "Data", "-o", "Data.zip"}).status, 0);

    const struct
    {
        const char* description;
        const char* program;
        std::vector<std::string> argv;
        const char* says;
    } rows[] = {
        {"unzip -t", "unzip", {"unzip", "-t", "Data.zip"}, "No errors detected"},
        {"Python's zipfile", "python3", {"python3", "-c", PythonZipTest, "Data.zip"}, "3\n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        // A reader that is not installed skips only its own row, so the test can pass with one
        // reader checked, or none.
        if (!Installed(row.program))
        {
            std::cout << "[ SKIPPED  ] " << row.description << ": " << row.program << " is not installed\n";
            continue;
        }
        const ProgramRun run = RunProgram(row.argv);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
    }
}

// 65,535 entries and more: the count is in a Zip64 end record, 65,535 itself
// being the classic field's placeholder. Not under Wine, where making 65,540
// files takes minutes; the writer is the same code.
#ifndef _WIN32
TEST(AssetToolPack, ManyFilesGetAZip64EndRecord)
{
    const ScratchDir scratch;
    const struct
    {
        const char* description;
        int files; // more than the row before: each row adds to its files
    } rows[] = {
        {"exactly 65,535", 65535},
        {"more", 65540},
    };
    // Spreads the files over 256 folders, about 256 in each, instead of 65,540 in one.
    for (int folder = 0; folder < 256; ++folder)
        fs::create_directories("Data/" + std::to_string(folder));
    int made = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        const int files = row.files;
        // `made` is kept between rows, so the second row writes just the five files 65535 to
        // 65539. Each file holds its own number, which the lookups below compare.
        for (; made < files; ++made)
            std::ofstream("Data/" + std::to_string(made % 256) + "/" + std::to_string(made)) << made;
        ASSERT_EQ(Tool({"pack", "Data", "-o", "Data.zip"}).status, 0);

        const std::string archive = ReadWholeFile("Data.zip");
        EXPECT_NE(archive.find("PK\x06\x06"), std::string::npos);
        // ListEntries takes the count from the Zip64 record and checks a signature at each header,
        // so this covers the whole central directory and not only the number.
        EXPECT_EQ(ListEntries(archive).size(), static_cast<std::size_t>(files));
        if (Installed("python3"))
        {
            const ProgramRun run = RunProgram({"python3", "-c", PythonZipTest, "Data.zip"});
            EXPECT_EQ(run.out, std::to_string(files) + "\n") << run.err;
        }
        const ArchiveOnly lookups("Data.zip");
        // The first file, the one in the last folder, and the last made: 65534 is in folder 254
        // and 65539 in folder 3.
        for (const int i : {0, 255, files - 1})
            EXPECT_EQ(LookUp("Data/" + std::to_string(i % 256) + "/" + std::to_string(i)).bytes, std::to_string(i));
    }
}

TEST(AssetToolPack, ShowsProgressOnATerminal)
{
    const ScratchDir scratch;
    if (!Installed("script"))
        GTEST_SKIP() << "script (bsdutils) is not installed";
    WriteFile("Data/level.txt", Text(8 << 20));
    // script runs the tool on a terminal of its own and copies what it shows.
    const ProgramRun run = RunProgram({"script", "-qec", "'" + AssetTool + "' pack Data -o Data.zip", "/dev/null"});
    EXPECT_EQ(run.status, 0) << run.out;
    // A terminal merges standard output and standard error, so the progress bar and the summary
    // are both looked for in `out`.
    EXPECT_NE(run.out.find("1/1 files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("MB/s"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Data.zip: 1 file,"), std::string::npos) << run.out;
}
#endif
