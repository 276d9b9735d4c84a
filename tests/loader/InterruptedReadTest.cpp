// pread may be interrupted before it reads anything (EINTR) and may read less
// than asked, as Linux does for reads over 2 GiB: every byte must arrive all
// the same. The linker sends the loader's pread calls here (--wrap), so the
// loader's sources stay as they are. POSIX only.
#include "FileData.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

extern "C" ssize_t __real_pread64(int fd, void* buffer, size_t size, off64_t offset);
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t size, off_t offset);

namespace
{
std::atomic<bool> meddling{false};
std::atomic<unsigned> calls{0};
std::atomic<unsigned> interrupted{0};
std::atomic<unsigned> shortened{0};

// While meddling, every other call is interrupted before it reads anything,
// and the others read half of what was asked for (rounded up).
template <class Read, class Offset> ssize_t Meddle(Read read, int fd, void* buffer, size_t size, Offset offset)
{
    if (!meddling)
        return read(fd, buffer, size, offset);
    if (calls++ % 2 == 0)
    {
        ++interrupted;
        errno = EINTR;
        return -1;
    }
    if (size > 1)
    {
        ++shortened;
        size -= size / 2;
    }
    return read(fd, buffer, size, offset);
}
} // namespace

// The loader's POSIX unit asks for 64-bit offsets, so its calls are to pread64
// on glibc; pread is covered too.
extern "C" ssize_t __wrap_pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    return Meddle(__real_pread64, fd, buffer, size, offset);
}
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t size, off_t offset)
{
    return Meddle(__real_pread, fd, buffer, size, offset);
}

namespace
{
std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string noise(size, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() % 64 + ' ');
    return noise;
}

struct Row
{
    std::string what;
    std::string name;
    std::optional<std::string> expected; // null: found nowhere
};

TEST(InterruptedRead, EveryByteArrivesThoughReadsAreInterruptedAndCutShort)
{
    ScratchDir scratch;
    ArchivePath = "Data.zip";
    const std::string loose = Noise(3 << 20, 1), deflated = Noise(1 << 20, 2), stored = Noise(200000, 3);
    RawArchive archive;
    // A directory read in several pieces, and an end record found by reading
    // the last 64 KiB.
    for (int i = 0; i < 3000; ++i)
        archive.entries.push_back({"Data/filler-" + std::to_string(i), "", 0});
    archive.entries.push_back({"Data/deflated.bin", deflated});
    archive.entries.push_back({"Data/stored.bin", stored, 0});
    archive.entries.push_back({"Data/zip64.bin", deflated});
    archive.entries.back().zip64 = archive.entries.back().zip64Offset = true;
    archive.zip64End = true;
    archive.comment = std::string(60000, 'c');
    WriteFile("Data.zip", BuildZip(archive));
    WriteFile("Data/loose.bin", loose);

    const Row rows[] = {
        {"a loose file", "Data/loose.bin", loose},
        {"a deflated entry", "Data/deflated.bin", deflated},
        {"a stored entry", "Data/stored.bin", stored},
        {"a Zip64 entry", "Data/zip64.bin", deflated},
        {"a name in neither place", "Data/missing.bin", std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        interrupted = 0;
        shortened = 0;
        meddling = true;
        const Lookup got = LookUp(row.name);
        meddling = false;
        EXPECT_GT(interrupted.load(), 0u) << "no read went through the wrapper";
        EXPECT_GT(shortened.load(), 0u);
        EXPECT_TRUE(got.bytes == row.expected) << (got.bytes ? "other bytes" : "not served: " + got.output);
    }
}
} // namespace
