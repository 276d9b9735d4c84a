/*
 * Looks names up through the loader and checks that a regular file on disk wins, that the zip at
 * ArchivePath answers next, and that a miss prints one line. The fixture writes the disk files and
 * the archive before each test, and most tests pass a name and its expected content to
 * ExpectLookup. ArchivePath and ResourceMutex are globals shared with the loader, so a test that
 * repoints the path relies on TearDown to restore it. The last tests use FileData and OpenFile
 * directly, for replacement of held data, locking and threads.
 */
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace
{
// "Data/" is 5 bytes, so 5 + 250 gives 255 and 5 + 251 gives 256. Both names are in the archive,
// but only the shorter one is expected to be found.
const std::string Name255 = "Data/" + std::string(250, 'n');
const std::string Name256 = "Data/" + std::string(251, 'n');

class OpenFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ArchivePath = "Data.zip";
        // Order matters: "Data/Test.PNG" stands before "Data/test.png", and a lookup of the latter
        // must still give "first match", since case is ignored and the earlier entry wins.
        WriteZip("Data.zip", {
                                 {"Data/Test.PNG", "first match"},
                                 {"Data/test.png", "second match"},
                                 {"Data/on-both.txt", "from archive"},
                                 {"Data/empty-entry.bin", ""},
                                 {"Data/stored.txt", "stored, not deflated", false},
                                 {"Data/sub/file.txt", "in a subfolder"},
                                 {"Data/Zz.txt", "z and Z, the last letters"},
                                 {"Data/dir-on-disk", "entry behind a directory"},
                                 {"Data/\xC3\x84.txt", "non-ASCII name"},
                                 {"Data/bad-crc.bin", "bytes whose CRC is wrong", false, 0x12345678u},
                                 {Name255, "255-byte name"},
                                 {Name256, "256-byte name"},
                             });
        // The same name with other content than its entry, so the bytes returned tell which source
        // answered.
        WriteFile("Data/on-both.txt", "from disk");
        // Has no entry in the archive, so an empty result can only come from disk.
        WriteFile("Data/empty-on-disk.txt", "");
        std::filesystem::create_directories("Data/dir-on-disk");
    }

    // The global outlives the fixture, so a null or foreign path left by one test would otherwise
    // reach code that runs after it.
    void TearDown() override { ArchivePath = "Data.zip"; }

    // Built before SetUp and destroyed after TearDown, so it spans everything a test writes.
    ScratchDir scratch;
};

// An empty string and null are different expectations: the first is a file found with no bytes,
// the second a failed lookup.
struct Row
{
    std::string name;
    std::optional<std::string> expected; // null: found nowhere
};

#ifdef _WIN32
struct HandleCloser
{
    void operator()(void* handle) const { CloseHandle(handle); }
};
using HeldFile = std::unique_ptr<void, HandleCloser>;

// The file opened by someone else, with the access and sharing given.
HeldFile HoldOpen(const char* path, DWORD access, DWORD share)
{
    HANDLE handle = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null. Turned into null, it
    // makes the HeldFile test false and keeps the deleter from being called on it.
    return HeldFile(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// `name` in the process's ANSI code page, as the narrow API reads names;
// null when the code page cannot hold it.
std::optional<std::string> AnsiBytes(const std::wstring& name)
{
    // WideCharToMultiByte fails for UTF-8 when it is given a place to report lossy characters, so
    // that pointer is passed only for other code pages.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL lossy = FALSE;
    // With -1 as the input length the count includes the terminating 0, which is why one byte is
    // popped at the end.
    const int length = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    // A failed count gives 0; the buffer then has one byte, and the second call, given length 0,
    // writes nothing into it.
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, bytes.data(), length, nullptr, utf8 ? nullptr : &lossy);
    if (length <= 0 || lossy)
        return std::nullopt;
    bytes.pop_back(); // the terminating 0
    return bytes;
}
#endif

void ExpectLookup(const Row& row)
{
    SCOPED_TRACE("name: \"" + row.name + '"');
    const Lookup got = LookUp(row.name);
    // Compares optionals, so a null result does not pass for an empty file.
    EXPECT_EQ(got.bytes, row.expected);
    if (row.expected)
    {
        EXPECT_EQ(got.size, row.expected->size());
        EXPECT_TRUE(got.terminated);
        EXPECT_EQ(got.output, "");
    }
    else
    {
        EXPECT_EQ(got.size, SizeBefore) << "size must be left as it was";
        // The message must repeat the name byte for byte as it was asked for, not in its
        // normalized form.
        EXPECT_EQ(got.output, "Can't open file: " + row.name + "\n");
    }
}

TEST_F(OpenFileTest, FindsNamesOnDiskFirstThenInTheArchive)
{
    // "Data\x\..\..\Data\sub\file.txt" first becomes "Data/x/../../Data/sub/file.txt". Dropping
    // "/x/.." leaves "Data/../Data/sub/file.txt", and dropping "Data/../" leaves the entry's name.
    // The two non-ASCII names end in bytes 0x84 and 0xA4, which differ by 0x20 just as ASCII cases
    // do, so folding bytes above 0x7F would wrongly match them. An entry whose CRC is wrong counts
    // as not found.
    const Row rows[] = {
        {"Data/on-both.txt", "from disk"},
        {"Data/empty-on-disk.txt", ""},
        {"Data/empty-entry.bin", ""},
        {"Data/stored.txt", "stored, not deflated"},
        {"Data/test.png", "first match"},
        {"DATA/TEST.png", "first match"},
        {"Data/Sub/File.TXT", "in a subfolder"},
        {"DATA/zZ.TXT", "z and Z, the last letters"},
        {"Data\\sub\\file.txt", "in a subfolder"},
        {"Data/other/../sub/file.txt", "in a subfolder"},
        {"Data\\x\\..\\..\\Data\\sub\\file.txt", "in a subfolder"},
        {"Data/dir-on-disk", "entry behind a directory"},
        {Name255, "255-byte name"},
        {"Data/\xC3\x84.txt", "non-ASCII name"},
        // Only ASCII letters are folded.
        {"Data/\xC3\xA4.txt", std::nullopt},
        {Name256, std::nullopt},
        {"Data/missing.png", std::nullopt},
        {"Data/bad-crc.bin", std::nullopt},
        {"Data", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        ExpectLookup(row);
}

// A claim that large and that far above what assets usually deflate to is
// checked before the memory is asked for, and served when it comes true.
TEST_F(OpenFileTest, ServesAnEntryThatInflatesAThousandfold)
{
    // 80 << 20 is 83,886,080 bytes; a run of zeros deflates to roughly a thousandth of that.
    const std::string zeros(80u << 20, '\0');
    WriteZip("zeros.zip", {{"Data/zeros.bin", zeros}});
    ArchivePath = "zeros.zip";
    const Lookup got = LookUp("Data/zeros.bin");
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both 80 MiB strings on a
    // mismatch.
    EXPECT_TRUE(got.bytes == zeros) << (got.bytes ? "other bytes" : "not served: " + got.output);
}

// File offsets are 64-bit everywhere, also where off_t or long is 32 bits: the
// archive stands behind 4.5 GiB of junk (a hole, so it takes no disk space).
TEST_F(OpenFileTest, ReadsAnArchiveBeyondFourGiB)
{
    // 9 << 29 is 4,831,838,208, above the 4,294,967,296 that 32 bits can count. The shift is done
    // in uintmax_t, since it would overflow a 32-bit int.
    const std::uintmax_t junk = (std::uintmax_t{9} << 29) + 12345;
    const std::string archive = ReadWholeFile("Data.zip");
    WriteFile("far.zip", "");
    std::filesystem::resize_file("far.zip", junk);
    // Append mode puts the archive after the hole. Its bytes are unchanged, so the offsets in them
    // still count from the archive's own start. The temporary stream closes at the end of the
    // statement, before the size is checked.
    std::ofstream("far.zip", std::ios::binary | std::ios::app)
        .write(archive.data(), static_cast<std::streamsize>(archive.size()));
    ASSERT_EQ(std::filesystem::file_size("far.zip"), junk + archive.size());
    ArchivePath = "far.zip";
    ExpectLookup({"Data/sub/file.txt", "in a subfolder"});
    ExpectLookup({"Data/stored.txt", "stored, not deflated"});
    ExpectLookup({"Data/missing.png", std::nullopt});
}

TEST_F(OpenFileTest, WithoutAnArchiveOnlyTheDiskIsSearched)
{
    // Data.zip still exists and holds "Data/test.png", so the miss below shows that no default
    // archive is used in its place.
    ArchivePath = nullptr;
    ExpectLookup({"Data/on-both.txt", "from disk"});
    ExpectLookup({"Data/test.png", std::nullopt});
}

TEST_F(OpenFileTest, AnArchivePathThatIsNoArchiveMeansNoArchive)
{
    WriteFile("not-a-zip.txt", "just some text, no central directory");
    std::filesystem::create_directories("a-folder.zip");
#ifdef _WIN32
    // Devices, and a good archive that someone else holds open unshared.
    std::filesystem::copy_file("Data.zip", "locked.zip");
    // Sharing 0 makes other opens fail for as long as this handle lives, so it must stay in scope
    // through the loop, and the copy must be made before it.
    const HeldFile locked = HoldOpen("locked.zip", GENERIC_READ, 0);
    ASSERT_TRUE(locked);
    const char* paths[] = {"not-a-zip.txt", "a-folder.zip", "NUL", "CON", "locked.zip", "no-such.zip"};
#else
    // The FIFO has no writer, so a blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo("a-fifo.zip", 0600), 0);
    const char* paths[] = {"not-a-zip.txt", "a-folder.zip", "a-fifo.zip", "/dev/null", "no-such.zip"};
#endif
    // ExpectLookup also checks the output, so an unusable archive must add no message of its own:
    // silence for the disk file, the usual single line for the miss.
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        ArchivePath = path;
        ExpectLookup({"Data/on-both.txt", "from disk"});
        ExpectLookup({"Data/test.png", std::nullopt});
    }
}

// Whatever of that name is not a file on disk is passed over without blocking,
// and the archive's entry of that name is served.
TEST_F(OpenFileTest, OnlyARegularFileIsOnDisk)
{
    std::filesystem::create_directories("Data/dir");
#ifdef _WIN32
    // Overwrites the archive from SetUp under the same name, so ArchivePath stays as it is and
    // just these entries remain.
    WriteZip("Data.zip", {
                             {"Data/dir", "entry behind a directory"},
                             {"NUL", "entry behind NUL"},
                             {"CON", "entry behind CON"},
                             {"Data/locked.txt", "entry behind a locked file"},
                             {"Data/shared.txt", "entry behind a shared file"},
                         });
    WriteFile("Data/locked.txt", "locked on disk");
    WriteFile("Data/shared.txt", "shared on disk");
    // Held with no sharing at all: it cannot be read. Held by a writer that
    // lets others read but not delete or rename it: the loader's open asks
    // for no more than reading, so the file is read.
    const HeldFile locked = HoldOpen("Data/locked.txt", GENERIC_READ, 0);
    const HeldFile shared = HoldOpen("Data/shared.txt", GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_TRUE(locked && shared);
    const Row rows[] = {
        {"Data/dir", "entry behind a directory"},
        {"NUL", "entry behind NUL"},
        {"CON", "entry behind CON"}, // reading the console would wait for a key
        {"Data/locked.txt", "entry behind a locked file"},
        {"Data/shared.txt", "shared on disk"},
    };
#else
    WriteZip("Data.zip", {
                             {"Data/dir", "entry behind a directory"},
                             {"Data/fifo", "entry behind a FIFO"},
                             {"/dev/null", "entry behind /dev/null"},
                             {"/dev/zero", "entry behind /dev/zero"},
                         });
    ASSERT_EQ(mkfifo("Data/fifo", 0600), 0); // no writer: a blocking open would wait forever
    // "/dev/zero" never reaches an end, so reading it as a file would not finish. Normalizing
    // keeps the leading slash, so the entry names match as written.
    const Row rows[] = {
        {"Data/dir", "entry behind a directory"},
        {"Data/fifo", "entry behind a FIFO"},
        {"/dev/null", "entry behind /dev/null"},
        {"/dev/zero", "entry behind /dev/zero"},
    };
#endif
    for (const Row& row : rows)
        ExpectLookup(row);
}

// Names are bytes handed to the system unchanged. POSIX takes them as they
// are; Windows' narrow API reads them in the process's ANSI code page, so
// UTF-8 bytes name the file only when that code page is UTF-8.
TEST_F(OpenFileTest, NonAsciiNamesReachTheSystemAsBytes)
{
    const std::string utf8 = "Data/\xC3\x96-on-disk.txt"; // "Data/Ö-on-disk.txt"
#ifdef _WIN32
    const std::wstring wide = L"Data/\u00D6-on-disk.txt";
    WriteFile(std::filesystem::path(wide), "non-ASCII name on disk");
    // In code page 1252 the letter is the single byte 0xD6, so the bytes from AnsiBytes find the
    // file while the UTF-8 bytes spell another name and miss. Under UTF-8 both rows hold the same
    // name.
    std::vector<Row> rows = {
        {utf8, GetACP() == CP_UTF8 ? std::optional<std::string>("non-ASCII name on disk") : std::nullopt}};
    if (const auto ansi = AnsiBytes(wide))
        rows.push_back({*ansi, "non-ASCII name on disk"});
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
#else
    WriteFile(utf8, "non-ASCII name on disk");
    const Row rows[] = {
        {utf8, "non-ASCII name on disk"}, {"Data/\xD6-on-disk.txt", std::nullopt}, // the same name in Latin-1
    };
#endif
    for (const Row& row : rows)
        ExpectLookup(row);
}

TEST_F(OpenFileTest, LoadReplacesWhatTheObjectHeldEvenWhenItFails)
{
    // Capturing starts before the first load and ends after the last, so the final check shows
    // that just the one failed Load printed.
    testing::internal::CaptureStdout();
    FileData data("Data/on-both.txt");
    ASSERT_EQ(std::string(data.GetData(), data.GetSize()), "from disk");
    data.Load("Data/stored.txt");
    EXPECT_EQ(std::string(data.GetData(), data.GetSize()), "stored, not deflated");
    data.Load("Data/missing.png");
    // A failed Load leaves null and size 0, not the content of the load before it.
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(data.GetSize(), 0u);
    data.Load("Data/empty-entry.bin");
    // ASSERT, because the terminator is read through this pointer below. An empty file gives a
    // non-null pointer to a 0 byte, which tells it from a failed load.
    ASSERT_NE(data.GetData(), nullptr);
    EXPECT_EQ(data.GetSize(), 0u);
    EXPECT_EQ(data.GetData()[0], '\0');
    data.Release();
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: Data/missing.png\n");
}

TEST_F(OpenFileTest, WaitsWhileAnotherLookupHoldsTheLock)
{
    // Taken before the other thread starts, so the lookup cannot get in first.
    std::unique_lock<std::mutex> held(ResourceMutex);
    testing::internal::CaptureStdout();
    // Without launch::async the call could be deferred, and wait_for would then report that
    // instead of a timeout.
    auto lookup = std::async(std::launch::async, [] {
        std::size_t size = 0;
        // The caller owns the buffer from OpenFile, and unique_ptr<char[]> frees it with delete[].
        return std::unique_ptr<char[]>(OpenFile("Data/missing.png", size)) != nullptr;
    });
    // EXPECT, not ASSERT: an early return would destroy the future first, and its destructor would
    // wait for a lookup still blocked on the mutex held here.
    EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the lookup ran while the lock was held";
    // Must come before get(), which would otherwise wait forever.
    held.unlock();
    EXPECT_FALSE(lookup.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: Data/missing.png\n");
}

TEST_F(OpenFileTest, ConcurrentLookupsGetWholeResultsAndWholeLines)
{
    constexpr int Threads = 4;
    constexpr int Lookups = 100;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is read after the joins, so the
    // counters need no lock.
    std::vector<int> wrong(Threads, 0);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t, &wrong] {
            int& mine = wrong[static_cast<std::size_t>(t)];
            for (int i = 0; i < Lookups; ++i)
            {
                // Odd rounds read from the archive and even ones from disk, so both sources are in
                // use at once.
                const FileData found(i % 2 ? "Data/test.png" : "Data/on-both.txt");
                const std::string expected = i % 2 ? "first match" : "from disk";
                if (!found.GetData() || std::string(found.GetData(), found.GetSize()) != expected)
                    ++mine;
                // Thread and round make every missing name unique, such as "Data/missing-3-99", so
                // each message can be traced to one lookup.
                const FileData missing("Data/missing-" + std::to_string(t) + "-" + std::to_string(i));
                if (missing.GetData())
                    ++mine;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
    // Sets, because the order of lines between threads is not fixed. Two messages mixed together
    // would give a line that is not in the expected set.
    std::set<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.insert(line);
    std::set<std::string> expected;
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Lookups; ++i)
            expected.insert("Can't open file: Data/missing-" + std::to_string(t) + "-" + std::to_string(i));
    EXPECT_EQ(lines, expected);
    // A set hides repeats, so the newlines are counted too: 4 * 100 = 400.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), Threads * Lookups) << "one line per failed lookup";
}
} // namespace
