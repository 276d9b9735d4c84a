// asset-tool pack's entries in frames, run as a user runs it: which entries
// are framed and how each method keeps its frame table, what check makes of
// tables true and false, and other readers reading the same archives.
#include "FileData.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const std::string AssetTool = ASSET_TOOL_PATH;
constexpr std::size_t MiB = 1 << 20;

ProgramRun Tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{AssetTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

bool Installed(const std::string& program)
{
#ifdef _WIN32
    (void)program;
    return false;
#else
    return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
#endif
}

// Text as level files hold it: lines alike, their numbers not, in runs of
// 4 KiB of which there are 32 kinds, so that xz packs tens of MiB in seconds.
std::string LevelText(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> runs(32);
    for (std::string& run : runs)
    {
        while (run.size() < 4096)
            run += "entity " + std::to_string(random() % 500) + " at " + std::to_string(random() % 100) + " " +
                   std::to_string(random() % 100) + (random() % 3 ? " crate\n" : " barrel lit\n");
        run.resize(4096);
    }
    std::string text;
    while (text.size() < size)
        text += runs[random() % runs.size()];
    text.resize(size);
    return text;
}

std::uint64_t Field(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

void SetField(std::string& bytes, std::size_t at, int size, std::uint64_t value)
{
    for (int i = 0; i < size; ++i, value >>= 8)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value & 0xff);
}

// One entry of an archive as the tool writes it (no comment, no Zip64 for
// these sizes): where its central header's extra fields and its data are.
struct EntryBytes
{
    std::string name;
    std::uint16_t method = 0;
    std::size_t extra = 0; // in the central header
    std::size_t extraLength = 0;
    std::size_t data = 0;
    std::size_t compressedSize = 0;
};

std::vector<EntryBytes> Entries(const std::string& archive)
{
    const std::size_t end = archive.size() - 22;
    const std::uint64_t count = Field(archive, end + 10, 2);
    std::size_t at = static_cast<std::size_t>(Field(archive, end + 16, 4));
    std::vector<EntryBytes> entries;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        EntryBytes entry;
        const std::size_t nameLength = Field(archive, at + 28, 2);
        entry.name = archive.substr(at + 46, nameLength);
        entry.method = static_cast<std::uint16_t>(Field(archive, at + 10, 2));
        entry.extra = at + 46 + nameLength;
        entry.extraLength = Field(archive, at + 30, 2);
        entry.compressedSize = Field(archive, at + 20, 4);
        const std::size_t local = static_cast<std::size_t>(Field(archive, at + 42, 4));
        entry.data = local + 30 + Field(archive, local + 26, 2) + Field(archive, local + 28, 2);
        entries.push_back(entry);
        at = entry.extra + entry.extraLength + Field(archive, at + 32, 2);
    }
    return entries;
}

EntryBytes Entry(const std::string& archive, const std::string& name)
{
    for (const EntryBytes& entry : Entries(archive))
        if (entry.name == name)
            return entry;
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// Where the deflate frame field's data begins in the central header's extra
// fields (0x4641, docs/zip-support.md), or 0 when there is none.
std::size_t FrameField(const std::string& archive, const EntryBytes& entry)
{
    for (std::size_t at = entry.extra; at + 4 <= entry.extra + entry.extraLength; at += 4 + Field(archive, at + 2, 2))
        if (Field(archive, at, 2) == 0x4641)
            return at + 4;
    return 0;
}

std::string Data(const std::string& archive, const EntryBytes& entry)
{
    return archive.substr(entry.data, entry.compressedSize);
}

// The Zstandard seekable format's footer: the number of frames, a
// descriptor, the magic number.
bool HasSeekTable(const std::string& data)
{
    return data.size() >= 9 && Field(data, data.size() - 4, 4) == 0x8f92eab1;
}

// The frames each method's table lists for `entry`: the deflate field's
// starts, the seek table's count, or the xz blocks `xz --list` shows, each
// with both sizes in its header (flags "cu"); 0 when it lists none.
std::size_t ListedFrames(const std::string& archive, const EntryBytes& entry)
{
    const std::string data = Data(archive, entry);
    switch (entry.method)
    {
    case 8: {
        const std::size_t field = FrameField(archive, entry);
        return field ? (Field(archive, field - 2, 2) - 5) / 8 : 0;
    }
    case 93: return HasSeekTable(data) ? static_cast<std::size_t>(Field(data, data.size() - 9, 4)) : 0;
    case 95: {
        WriteFile("entry.xz", data);
        const ProgramRun run = RunProgram({"xz", "--robot", "--list", "-vv", "entry.xz"});
        std::size_t blocks = 0;
        for (const std::string& line : Lines(run.out))
        {
            if (line.rfind("block\t", 0) != 0)
                continue;
            EXPECT_NE(line.find("\tcu\t"), std::string::npos) << line;
            ++blocks;
        }
        return blocks > 1 ? blocks : 0;
    }
    default: return 0;
    }
}

// For its life, lookups go to `archive` from an empty folder, so that no file
// on disk answers them.
class ArchiveOnly
{
public:
    explicit ArchiveOnly(const fs::path& archive)
        : m_archive(fs::absolute(archive).string()), m_folder(fs::current_path()), m_previous(ArchivePath)
    {
        fs::create_directories("lookups");
        fs::current_path("lookups");
        ArchivePath = m_archive.c_str();
    }
    ~ArchiveOnly()
    {
        ArchivePath = m_previous;
        fs::current_path(m_folder);
    }
    ArchiveOnly(const ArchiveOnly&) = delete;
    ArchiveOnly& operator=(const ArchiveOnly&) = delete;

private:
    std::string m_archive;
    fs::path m_folder;
    const char* m_previous;
};

struct Method
{
    const char* name;
    std::uint16_t number;
    std::size_t frameSize;
    const char* summary; // what pack's last line calls its entries
};
const Method FramedMethods[] = {
    {"deflate", 8, 1 * MiB, "deflated"}, {"zstd", 93, 8 * MiB, "Zstandard"}, {"xz", 95, 8 * MiB, "xz"}};

// The content of the folder the tests pack: a file of two frames and a bit,
// and one of exactly a frame, which is packed as without frames.
struct Folder
{
    std::string large, small;
};

Folder WriteFolder(const Method& method)
{
    Folder folder{LevelText(method.frameSize * 2 + 1000, 1), LevelText(method.frameSize, 2)};
    WriteFile("Data/large.txt", folder.large);
    WriteFile("Data/small.txt", folder.small);
    return folder;
}
} // namespace

// Above its method's frame size an entry is framed, with its table where the
// method keeps it, and check decodes every frame alone; at the frame size it
// is packed byte for byte as with --no-frames, which frames nothing.
TEST(AssetToolFrames, LargeEntriesArePackedInFramesThatCheckDecodesAlone)
{
    for (const Method& method : FramedMethods)
    {
        SCOPED_TRACE(method.name);
        if (method.number == 95 && !Installed("xz"))
        {
            std::cout << "[ SKIPPED  ] xz: xz is not installed to list the blocks\n";
            continue;
        }
        const ScratchDir scratch;
        const Folder folder = WriteFolder(method);
        const ProgramRun run = Tool({"pack", "Data", "-o", "Data.zip", "--method", method.name, "--verify"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(" 2 " + std::string(method.summary) + "; 1 in frames), verified"), std::string::npos)
            << run.out;
        const ProgramRun unframed = Tool({"pack", "Data", "-o", "whole.zip", "--method", method.name, "--no-frames"});
        ASSERT_EQ(unframed.status, 0);
        EXPECT_NE(unframed.out.find(" 2 " + std::string(method.summary) + "),"), std::string::npos) << unframed.out;
        const std::string framed = ReadWholeFile("Data.zip");
        const std::string whole = ReadWholeFile("whole.zip");

        EXPECT_EQ(ListedFrames(framed, Entry(framed, "Data/large.txt")), 3u);
        EXPECT_EQ(ListedFrames(framed, Entry(framed, "Data/small.txt")), 0u);
        EXPECT_EQ(ListedFrames(whole, Entry(whole, "Data/large.txt")), 0u);
        EXPECT_EQ(Data(framed, Entry(framed, "Data/small.txt")), Data(whole, Entry(whole, "Data/small.txt")));

        const ProgramRun checked = Tool({"check", "Data.zip"});
        EXPECT_EQ(checked.status, 0) << checked.out;
        EXPECT_EQ(checked.out,
                  "2 entries: 2 served, 0 refused, 0 unreachable; 1 in frames, each frame decoded alone\n");
        EXPECT_EQ(Tool({"check", "whole.zip"}).out, "2 entries: 2 served, 0 refused, 0 unreachable\n");

        fs::remove("Data/large.txt");
        ASSERT_EQ(Tool({"pack", "Data", "-o", "small.zip", "--method", method.name}).status, 0);
        ASSERT_EQ(Tool({"pack", "Data", "-o", "small-whole.zip", "--method", method.name, "--no-frames"}).status, 0);
        EXPECT_TRUE(ReadWholeFile("small.zip") == ReadWholeFile("small-whole.zip"))
            << "an entry of the frame size is packed otherwise with frames";

        const ArchiveOnly lookups("Data.zip");
        EXPECT_TRUE(LookUp("Data/large.txt").bytes == folder.large);
        EXPECT_TRUE(LookUp("Data/small.txt").bytes == folder.small);
    }
}

// Every other reader reads the framed entries as the one stream they are:
// ZIP readers through the archive, zstd and xz on the entry's raw data.
TEST(AssetToolFrames, OtherReadersReadFramedEntries)
{
    const ScratchDir scratch;
    const Folder folder = WriteFolder(FramedMethods[1]);
    for (const Method& method : FramedMethods)
        ASSERT_EQ(Tool({"pack", "Data", "-o", std::string(method.name) + ".zip", "--method", method.name}).status, 0);
    WriteFile("large.zst", Data(ReadWholeFile("zstd.zip"), Entry(ReadWholeFile("zstd.zip"), "Data/large.txt")));
    WriteFile("large.xz", Data(ReadWholeFile("xz.zip"), Entry(ReadWholeFile("xz.zip"), "Data/large.txt")));

    const char* const pythonRead = "import sys, zipfile\n"
                                   "archive = zipfile.ZipFile(sys.argv[1])\n"
                                   "assert archive.testzip() is None\n"
                                   "sys.stdout.write(archive.read('Data/large.txt').decode())\n";
    const struct
    {
        const char* description;
        const char* program;
        std::vector<std::string> argv;
        const char* says;   // in what it prints; null: it prints the content of large.txt
        const char* writes; // a file it writes the content of large.txt to, or null
    } rows[] = {
        {"unzip -t, deflate", "unzip", {"unzip", "-t", "deflate.zip"}, "No errors detected", nullptr},
        {"Python's zipfile, deflate", "python3", {"python3", "-c", pythonRead, "deflate.zip"}, nullptr, nullptr},
        {"7-Zip, deflate", "7z", {"7z", "t", "deflate.zip"}, "Everything is Ok", nullptr},
        {"7-Zip, xz", "7z", {"7z", "t", "xz.zip"}, "Everything is Ok", nullptr},
        {"zstd -d", "zstd", {"zstd", "-q", "-d", "-f", "large.zst", "-o", "large.zst.out"}, "", "large.zst.out"},
        {"xz -d", "xz", {"xz", "-d", "-k", "-f", "large.xz"}, "", "large"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        if (!Installed(row.program))
        {
            std::cout << "[ SKIPPED  ] " << row.description << ": " << row.program << " is not installed\n";
            continue;
        }
        const ProgramRun run = RunProgram(row.argv);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (row.says)
        {
            EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
        }
        else
        {
            EXPECT_TRUE(run.out == folder.large) << "Python read other bytes";
        }
        if (row.writes)
        {
            EXPECT_TRUE(ReadWholeFile(row.writes) == folder.large) << "it decoded other bytes";
        }
    }
}

// A frame table that does not describe the data is warned of, and the entry
// is served all the same as the one stream it is: other readers never look
// at the table. Each row changes the table alone.
TEST(AssetToolFrames, CheckWarnsOfAFrameTableThatLiesAndServesTheEntry)
{
    const ScratchDir scratch;
    const Folder folder = WriteFolder(FramedMethods[1]);
    ASSERT_EQ(Tool({"pack", "Data", "-o", "deflate.zip", "--method", "deflate"}).status, 0);
    ASSERT_EQ(Tool({"pack", "Data", "-o", "zstd.zip", "--method", "zstd"}).status, 0);
    const std::string deflated = ReadWholeFile("deflate.zip");
    const std::string zstd = ReadWholeFile("zstd.zip");
    const EntryBytes deflateEntry = Entry(deflated, "Data/large.txt");
    const EntryBytes zstdEntry = Entry(zstd, "Data/large.txt");
    const std::size_t field = FrameField(deflated, deflateEntry);
    ASSERT_NE(field, 0u);
    // The seek table's entries: 8 bytes a frame, before the 9-byte footer.
    const std::size_t seekEntries = zstdEntry.data + zstdEntry.compressedSize - 9 - 3 * 8;

    const struct
    {
        const char* description;
        const std::string* archive;
        std::function<void(std::string&)> lie;
        const char* says;
    } rows[] = {
        {"deflate: the second frame a byte late", &deflated,
         [&](std::string& a) { SetField(a, field + 5 + 8, 8, Field(a, field + 5 + 8, 8) + 1); },
         "frame 0 of 17 does not decode alone to its piece"},
        {"deflate: the last frame starting inside the one before", &deflated,
         [&](std::string& a) { SetField(a, field + 5 + 16 * 8, 8, Field(a, field + 5 + 15 * 8, 8) + 100); },
         "frame 15 of 17 does not decode alone to its piece"},
        {"deflate: another version", &deflated, [&](std::string& a) { a[field] = 2; },
         "its frame field does not describe its data"},
        {"deflate: a frame size that makes fewer frames", &deflated,
         [&](std::string& a) { SetField(a, field + 1, 4, 2 * MiB); }, "its frame field does not describe its data"},
        {"deflate: starts out of order", &deflated,
         [&](std::string& a) {
             const std::uint64_t second = Field(a, field + 5 + 8, 8);
             SetField(a, field + 5 + 8, 8, Field(a, field + 5 + 16, 8));
             SetField(a, field + 5 + 16, 8, second);
         },
         "its frame field does not describe its data"},
        {"zstd: a byte moved from the second piece to the first", &zstd,
         [&](std::string& a) {
             SetField(a, seekEntries + 4, 4, Field(a, seekEntries + 4, 4) + 1);
             SetField(a, seekEntries + 12, 4, Field(a, seekEntries + 12, 4) - 1);
         },
         "frame 0 of 3 does not decode alone to its piece"},
        {"zstd: pieces adding up to more than the entry", &zstd,
         [&](std::string& a) { SetField(a, seekEntries + 12, 4, Field(a, seekEntries + 12, 4) + 1); },
         "its seek table does not describe its data"},
        {"zstd: a reserved descriptor bit", &zstd,
         [&](std::string& a) { a[zstdEntry.data + zstdEntry.compressedSize - 5] = 0x04; },
         "its seek table does not describe its data"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        std::string archive = *row.archive;
        row.lie(archive);
        WriteFile("lie.zip", archive);
        const ProgramRun run = Tool({"check", "lie.zip"});
        EXPECT_EQ(run.status, 1) << run.out;
        // Data/small.txt, a frame of zstd's, is eight of deflate's.
        const std::string small = row.archive == &deflated ? "; 1 in frames, each frame decoded alone" : "";
        EXPECT_EQ(run.out, "entry 0 \"Data/large.txt\": warning: " + std::string(row.says) +
                               "; it is read as one stream, as other readers read it\n"
                               "2 entries: 2 served, 0 refused, 0 unreachable" +
                               small + "\n");
        const ArchiveOnly lookups("lie.zip");
        EXPECT_TRUE(LookUp("Data/large.txt").bytes == folder.large);
    }
}

// --method GLOB=METHOD: the first rule whose glob matches the path within the
// folder picks the method, before a --method without one; a file no rule
// matches is deflated. Compressed formats are stored whatever the rule.
TEST(AssetToolPack, MethodRulesPickEachFilesMethod)
{
    const ScratchDir scratch;
    WriteFile("Data/music/theme.ogg", "OggS" + LevelText(20000, 3));
    WriteFile("Data/music/notes.txt", LevelText(20000, 4));
    WriteFile("Data/levels/one.lvl", LevelText(20000, 5));
    WriteFile("Data/picture.png", "\x89PNG\r\n\x1a\n" + LevelText(20000, 6));
    const struct
    {
        const char* description;
        std::vector<std::string> methods;
        std::vector<std::uint16_t> expected; // levels/one.lvl, music/notes.txt, music/theme.ogg, picture.png
        const char* says;
    } rows[] = {
        {"no rule", {}, {8, 8, 0, 0}, "(2 stored, 2 deflated)"},
        {"music stored, the rest Zstandard",
         {"--method", "*.ogg=store", "--method", "*=zstd"},
         {93, 93, 0, 0},
         "(2 stored, 2 Zstandard)"},
        {"a folder's rule first",
         {"--method", "music/*=xz", "--method", "*.txt=bzip2"},
         {8, 95, 0, 0},
         "(2 stored, 1 deflated, 1 xz)"},
        {"the first match wins",
         {"--method", "*.txt=bzip2", "--method", "music/*=xz"},
         {8, 12, 0, 0},
         "(2 stored, 1 deflated, 1 bzip2)"},
        {"a rule before the default",
         {"--method", "zstd", "--method", "levels/?ne.lvl=store"},
         {0, 93, 0, 0},
         "(3 stored, 1 Zstandard)"},
        {"a glob that matches no whole path", {"--method", "music=xz"}, {8, 8, 0, 0}, "(2 stored, 2 deflated)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        std::vector<std::string> args{"pack", "Data", "-o", "Data.zip", "--verify"};
        args.insert(args.end(), row.methods.begin(), row.methods.end());
        const ProgramRun run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
        std::vector<std::uint16_t> methods;
        for (const EntryBytes& entry : Entries(ReadWholeFile("Data.zip")))
            methods.push_back(entry.method);
        EXPECT_EQ(methods, row.expected);
    }
    for (const char* wrong : {"=zstd", "*.ogg=", "*.ogg=gzip"})
    {
        SCOPED_TRACE(wrong);
        const ProgramRun run = Tool({"pack", "Data", "-o", "Data.zip", "--method", wrong});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: asset-tool pack"), std::string::npos) << run.err;
    }
}
