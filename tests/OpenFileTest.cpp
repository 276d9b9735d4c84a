/*
 * Checks how a name is looked up: on disk first, then in the archive that the global ArchivePath
 * points to. The fixture lays out loose files and a zip with deliberately awkward entries, and the
 * table tests pass name and expected bytes through ExpectLookup, which checks bytes, size and
 * printed output together. The later tests use FileData and OpenFile directly, to cover reloading
 * and then locking through ResourceMutex. ArchivePath is shared by the whole process, so a test
 * that changes it relies on TearDown to put it back.
 */
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace
{
// "Data/" is 5 bytes, so 250 more make 255, the longest name the table expects to be found; one
// byte more, in Name256, is expected to miss although the archive holds that entry too.
const std::string Name255 = "Data/" + std::string(250, 'n');
const std::string Name256 = "Data/" + std::string(251, 'n');

class OpenFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ArchivePath = "Data.zip";
        // Order matters: Test.PNG and test.png differ only in case, so the entry listed first must
        // win. The entries named on-disk share their names with a directory and a FIFO made below,
        // which must not hide them.
        WriteZip("Data.zip", {
                                 {"Data/Test.PNG", "first match"},
                                 {"Data/test.png", "second match"},
                                 {"Data/on-both.txt", "from archive"},
                                 {"Data/empty-entry.bin", ""},
                                 {"Data/stored.txt", "stored, not deflated", false},
                                 {"Data/sub/file.txt", "in a subfolder"},
                                 {"Data/dir-on-disk", "entry behind a directory"},
                                 {"Data/fifo-on-disk", "entry behind a FIFO"},
                                 {"Data/\xC3\x84.txt", "non-ASCII name"},
                                 {"Data/bad-crc.bin", "bytes whose CRC is wrong", false, 0x12345678u},
                                 {Name255, "255-byte name"},
                                 {Name256, "256-byte name"},
                             });
        WriteFile("Data/on-both.txt", "from disk");
        WriteFile("Data/empty-on-disk.txt", "");
        std::filesystem::create_directories("Data/dir-on-disk");
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here,
        // so a lookup that simply opened it would hang.
        ASSERT_EQ(mkfifo("Data/fifo-on-disk", 0600), 0);
    }

    void TearDown() override { ArchivePath = "Data.zip"; }

    ScratchDir scratch;
};

struct Row
{
    std::string name;
    // An empty string is not null: it means found with zero bytes, as for empty-entry.bin.
    std::optional<std::string> expected; // null: found nowhere
};

void ExpectLookup(const Row& row)
{
    SCOPED_TRACE("name: \"" + row.name + '"');
    const Lookup got = LookUp(row.name);
    EXPECT_EQ(got.bytes, row.expected);
    if (row.expected)
    {
        EXPECT_EQ(got.size, row.expected->size());
        EXPECT_TRUE(got.terminated);
        EXPECT_EQ(got.output, "");
    }
    else
    {
        // A miss is reported through the null result and the printed line, so the caller's size
        // keeps its earlier value.
        EXPECT_EQ(got.size, SizeBefore) << "size must be left as it was";
        EXPECT_EQ(got.output, "Can't open file: " + row.name + "\n");
    }
}

TEST_F(OpenFileTest, FindsNamesOnDiskFirstThenInTheArchive)
{
    const Row rows[] = {
        {"Data/on-both.txt", "from disk"},
        {"Data/empty-on-disk.txt", ""},
        {"Data/empty-entry.bin", ""},
        {"Data/stored.txt", "stored, not deflated"},
        {"Data/test.png", "first match"},
        {"DATA/TEST.png", "first match"},
        {"Data/Sub/File.TXT", "in a subfolder"},
        {"Data\\sub\\file.txt", "in a subfolder"},
        {"Data/other/../sub/file.txt", "in a subfolder"},
        {"Data\\x\\..\\..\\Data\\sub\\file.txt", "in a subfolder"},
        {"Data/dir-on-disk", "entry behind a directory"},
        {"Data/fifo-on-disk", "entry behind a FIFO"},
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

TEST_F(OpenFileTest, WithoutAnArchiveOnlyTheDiskIsSearched)
{
    ArchivePath = nullptr;
    ExpectLookup({"Data/on-both.txt", "from disk"});
    ExpectLookup({"Data/test.png", std::nullopt});
}

TEST_F(OpenFileTest, AnArchivePathThatIsNoArchiveMeansNoArchive)
{
    WriteFile("not-a-zip.txt", "just some text, no central directory");
    std::filesystem::create_directories("a-folder.zip");
    ASSERT_EQ(mkfifo("a-fifo.zip", 0600), 0);
    // Besides the miss itself, ExpectLookup demands exactly one line of output, so an unusable
    // archive must not add a message of its own.
    for (const char* path : {"not-a-zip.txt", "a-folder.zip", "a-fifo.zip", "no-such.zip"})
    {
        SCOPED_TRACE(path);
        ArchivePath = path;
        ExpectLookup({"Data/on-both.txt", "from disk"});
        ExpectLookup({"Data/test.png", std::nullopt});
    }
}

TEST_F(OpenFileTest, LoadReplacesWhatTheObjectHeldEvenWhenItFails)
{
    testing::internal::CaptureStdout();
    FileData data("Data/on-both.txt");
    ASSERT_EQ(std::string(data.GetData(), data.GetSize()), "from disk");
    data.Load("Data/stored.txt");
    EXPECT_EQ(std::string(data.GetData(), data.GetSize()), "stored, not deflated");
    data.Load("Data/missing.png");
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(data.GetSize(), 0u);
    data.Load("Data/empty-entry.bin");
    // Fatal on purpose, because the terminator is read through this pointer below. With size 0,
    // that terminator is at index 0.
    ASSERT_NE(data.GetData(), nullptr);
    EXPECT_EQ(data.GetSize(), 0u);
    EXPECT_EQ(data.GetData()[0], '\0');
    data.Release();
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: Data/missing.png\n");
}

TEST_F(OpenFileTest, WaitsWhileAnotherLookupHoldsTheLock)
{
    std::unique_lock<std::mutex> held(ResourceMutex);
    testing::internal::CaptureStdout();
    // The lookup needs its own thread: this one already owns the mutex, and std::mutex must not be
    // locked twice by the same thread.
    auto lookup = std::async(std::launch::async, [] {
        std::size_t size = 0;
        return std::unique_ptr<char[]>(OpenFile("Data/missing.png", size)) != nullptr;
    });
    EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the lookup ran while the lock was held";
    // Must come before get(), which would otherwise wait for a lookup that is itself waiting for
    // this lock.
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
    // One slot per thread, so the counts need no lock; they are read only after the joins.
    std::vector<int> wrong(Threads, 0);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < Lookups; ++i)
            {
                // Odd rounds read from the archive and even ones from disk, so both routes run at
                // the same time.
                const FileData found(i % 2 ? "Data/test.png" : "Data/on-both.txt");
                const std::string expected = i % 2 ? "first match" : "from disk";
                if (!found.GetData() || std::string(found.GetData(), found.GetSize()) != expected)
                    ++wrong[t];
                // Thread and round make each missing name unique, so a lost or torn line shows up
                // as a difference between the sets.
                const FileData missing("Data/missing-" + std::to_string(t) + "-" + std::to_string(i));
                if (missing.GetData())
                    ++wrong[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
    std::set<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.insert(line);
    std::set<std::string> expected;
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < Lookups; ++i)
            expected.insert("Can't open file: Data/missing-" + std::to_string(t) + "-" + std::to_string(i));
    EXPECT_EQ(lines, expected);
    // The set hides repeated lines, so the newlines are counted as well: 4 threads times 100
    // lookups make 400.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), Threads * Lookups) << "one line per failed lookup";
}
} // namespace
