// AssetStream against what its targets are stated in, interleaved as a game
// calls (as Interleaved.cpp does: contenders alternating in a fresh random
// order every round, the game's own allocations between calls), then the
// heap a stream holds, counted by replacing operator new (zlib's memory comes
// from it too), for entries of 64 MiB and 640 MiB under several patterns of
// reads and seeks. Writes the medians as JSON to the file named and prints
// bench/README.md's table. With --methods, only the other methods' streams: a
// 64 MiB entry in bzip2, LZMA, xz and Zstandard each, streamed beside
// OpenFile, and the heap each stream holds.
//   stream_benchmark RESULTS.json [--no-640 | --methods]
#include "AssetStream.hpp"
#include "Churn.hpp"
#include "Compress.hpp"
#include "CountingHeap.hpp"
#include "FileData.hpp"
#include "ZipBuilder.hpp"

#include <fcntl.h>
#ifdef ASSET_BENCH_ISAL
#include <isa-l/crc.h>
#endif
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <string>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
// Typed as size_t, so products such as 640 * MiB are computed in size_t rather than in int.
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
constexpr std::size_t Chunk = 64 * KiB;
const std::string BigName = "Data/big.bin";
const std::string TinyName = "Data/tiny.bin";

// One entry, or a loose file, written a MiB at a time, so that 640 MiB never
// stand in memory. Returns where the entry's data starts and, for an entry,
// its deflate stream when `keepDeflated`.
struct Written
{
    // Stays 0 for a loose file, whose data begins at its first byte. For an archive it is the
    // length of the local header, 30 + 12 = 42 bytes with BigName.
    std::uint64_t dataStart = 0;
    std::string deflated;
};

// A `level` of 0 stores the bytes as they are and any other level deflates them; `packed` wraps
// them in a one-entry archive. The checksum and compressed size are known only once all data is
// written, so blank space is left for the local header and filled in at the end. Sizes go into
// 4-byte fields, so an entry must stay below 4 GiB; 640 MiB is 671,088,640 and fits.
Written WriteAsset(const fs::path& path, std::size_t size, int level, bool packed, bool keepDeflated = false)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint16_t method = level ? 8 : 0;
    const std::size_t localHeader = packed ? 30 + BigName.size() : 0;
    // Zeros reserve the header's exact length. For a loose file the length is 0 and nothing is
    // written.
    out << std::string(localHeader, '\0');
    z_stream stream{};
    // Negative window bits give raw deflate without zlib's own header and trailer, which is the
    // form a zip entry holds. The stream is set up even when storing, at level 1, so that
    // deflateEnd below always has a valid stream to release.
    deflateInit2(&stream, level ? level : 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string buffer(2 * MiB, '\0');
    Written written;
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t compressed = 0;
    for (std::size_t at = 0; at < size; at += MiB)
    {
        const std::string piece = AssetLikeBytes(std::min(MiB, size - at), static_cast<unsigned>(at / MiB));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
        if (!method)
        {
            out << piece;
            compressed += piece.size();
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
        // True for the piece that reaches `size`: with 64 MiB, the one at 63 MiB. Only this piece
        // is deflated with Z_FINISH, which ends the stream.
        const bool last = at + MiB >= size;
        int result = Z_OK;
        do
        {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = buffer.size() - stream.avail_out;
            out.write(buffer.data(), static_cast<std::streamsize>(produced));
            if (keepDeflated)
                written.deflated.append(buffer.data(), produced);
            // The loop's condition differs by piece. Before the last, an output buffer with room
            // left means deflate has taken all the input. On the last, zlib may still hold output,
            // so deflate is called until it reports Z_STREAM_END.
            compressed += produced;
        } while (last ? result != Z_STREAM_END : stream.avail_out == 0);
    }
    deflateEnd(&stream);
    if (!packed)
        return written;
    // The local header, then one central header and the end record.
    auto header = [&](bool central) {
        std::string h;
        PutLittle(h, central ? 0x02014b50 : 0x04034b50, 4);
        if (central)
            PutLittle(h, 20, 2);
        PutLittle(h, 20, 2);
        PutLittle(h, 0, 2);
        PutLittle(h, method, 2);
        PutLittle(h, 0, 4);
        PutLittle(h, crc, 4);
        PutLittle(h, compressed, 4);
        PutLittle(h, size, 4);
        PutLittle(h, BigName.size(), 2);
        PutLittle(h, 0, 2);
        if (central)
        {
            PutLittle(h, 0, 6); // comment length, disk, internal attributes
            PutLittle(h, 0, 4); // external attributes
            PutLittle(h, 0, 4); // the local header's offset
        }
        return h + BigName;
    };
    // The central header follows the data directly, so its offset in the end record is the local
    // header's length plus the compressed size.
    const std::string central = header(true);
    out << central
        << EndRecord(1, static_cast<std::uint32_t>(central.size()),
                     static_cast<std::uint32_t>(localHeader + compressed), "");
    // Back to the start to overwrite the reserved zeros. The local header must come out at exactly
    // `localHeader` bytes, or it would run into the data or leave a gap before it.
    out.seekp(0);
    out << header(false);
    written.dataStart = localHeader;
    return written;
}

// Writes the test files into a folder named by process id, so that runs at the same time do not
// share one, and removes them when destroyed. It also moves the working directory there, which is
// why relative names passed to WriteAsset land in the folder, including those main writes later.
struct Fixtures
{
    Fixtures()
    {
        folder = fs::temp_directory_path() / ("asset-stream-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fs::current_path(folder);
        deflated = WriteAsset("deflated-64.zip", 64 * MiB, 6, true, true).deflated;
        storedStart = WriteAsset("stored-64.zip", 64 * MiB, 0, true).dataStart;
        WriteAsset("loose-64.bin", 64 * MiB, 0, false);
        RawArchive lookup;
        // Runs i from 0 to 9,998, which is 9,999 entries. The tiny one added after the loop is
        // number 10,000 and stands last.
        for (int i = 0; i + 1 < 10000; ++i)
            lookup.entries.push_back(
                {"Data/asset-" + std::to_string(i) + ".png", AssetLikeBytes(64, static_cast<unsigned>(i))});
        lookup.entries.push_back({TinyName, "x", 0});
        std::ofstream("entries-10000.zip", std::ios::binary) << BuildZip(lookup);
    }
    ~Fixtures()
    {
        std::error_code ignored;
        // The working directory leaves the folder before the folder is removed. Both calls take an
        // error code, so a failure here cannot throw out of the destructor.
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string deflated; // the 64 MiB entry's deflate stream
    std::uint64_t storedStart = 0;
};

// The one destination for the 64 KiB reads below. It is allocated before main starts, so HeapOf
// finds it already live and does not count it against a stream.
std::unique_ptr<unsigned char[]> chunkBuffer(new unsigned char[Chunk]);

// Reads a whole stream 64 KiB at a time into one buffer.
bool StreamWhole(const std::string& archive, const std::string& name)
{
    // ArchivePath is shared by all contenders and they run in shuffled order, so each sets it
    // before its own call. An empty path goes with the name of a loose file.
    ArchivePath = archive.c_str();
    AssetStream stream(name);
    std::int64_t got = 0, total = 0;
    while ((got = stream.Read(chunkBuffer.get(), Chunk)) > 0)
        total += got;
    // A Read of 0 is the end and a negative one a failure, so both the last result and the total
    // are checked. A stream that ended early would otherwise pass as a fast one.
    return got == 0 && total == stream.GetSize();
}

// The CRC-32s a pread loop may check, as the loader does with one or the other.
enum class Crc
{
    None,
    Libdeflate,
    Isal
};

// Carries a running CRC-32 from one chunk to the next, starting from 0; with Crc::None the value
// passes through unchanged. Without ASSET_BENCH_ISAL the first branch is not built, and Crc::Isal
// would be computed by libdeflate.
std::uint32_t Checksum(Crc crc, std::uint32_t value, const unsigned char* data, std::size_t size)
{
#ifdef ASSET_BENCH_ISAL
    if (crc == Crc::Isal)
        return crc32_gzip_refl(value, data, size);
#endif
    return crc == Crc::None ? value : static_cast<std::uint32_t>(libdeflate_crc32(value, data, size));
}

// Reads `size` bytes from offset `start`, opening and closing the file within the call as
// StreamWhole does with its stream. For 64 MiB that is 1,024 reads when each returns a full 64
// KiB; shorter ones are fine, since `done` advances by what arrived.
bool PreadLoop(const std::string& path, std::uint64_t start, std::uint64_t size, Crc crc = Crc::None)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::uint64_t done = 0;
    std::uint32_t checksum = 0;
    while (done < size)
    {
        // The length is capped at what remains, so the loop never runs past the entry into the
        // central directory behind it.
        const ssize_t got = ::pread(fd, chunkBuffer.get(), std::min<std::uint64_t>(Chunk, size - done),
                                    static_cast<off_t>(start + done));
        // An error or an early end of file leaves `done` short of `size`, and the function then
        // returns false.
        if (got <= 0)
            break;
        checksum = Checksum(crc, checksum, chunkBuffer.get(), static_cast<std::size_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    // The volatile copy uses the result, so the compiler cannot drop the checksum work being
    // timed.
    volatile std::uint32_t kept = checksum;
    static_cast<void>(kept);
    return done == size;
}

// zlib's streaming inflate of a deflate stream held in memory, with its
// CRC-32, into one reused 64 KiB buffer.
bool ZlibStreaming(const std::string& deflated)
{
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    // The whole input is handed over at once, so only the output side is refilled in the loop.
    // avail_in is 32 bits wide, which limits the stream to under 4 GiB.
    stream.avail_in = static_cast<uInt>(deflated.size());
    uLong crc = crc32(0, nullptr, 0);
    int result = Z_OK;
    // Each pass yields up to 64 KiB, and the last one usually less, so the checksum covers Chunk
    // minus avail_out. A truncated stream ends with Z_BUF_ERROR rather than Z_OK, which stops the
    // loop and makes the call fail.
    while (result == Z_OK)
    {
        stream.next_out = chunkBuffer.get();
        stream.avail_out = Chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        crc = crc32_z(crc, chunkBuffer.get(), Chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    volatile uLong kept = crc;
    static_cast<void>(kept);
    return result == Z_STREAM_END;
}

bool WithOpenFile(const std::string& archive, const std::string& name)
{
    ArchivePath = archive.c_str();
    std::size_t size = 0;
    // The caller owns the returned array. It is freed before this function returns, so the time
    // measured includes the release.
    const std::unique_ptr<char[]> data(OpenFile(name, size));
    return data != nullptr;
}

struct Contender
{
    std::string name;
    std::function<bool()> call;
    // One sample for each round played, appended by RunInterleaved and reduced to a median for the
    // reports.
    std::vector<double> milliseconds;
};

struct Case
{
    std::string name;
    int rounds;
    // Order matters: the reports take the first as AssetStream and the second, if there is one, as
    // the baseline for the ratio.
    std::vector<Contender> contenders;
};

// The heap a stream holds from its Open to its Close, beyond what was live before.
template <class Pattern> std::size_t HeapOf(const std::string& archive, const std::string& name, Pattern pattern)
{
    ArchivePath = archive.c_str();
    // The peak is reset before the baseline is taken, so memory freed earlier does not count. The
    // inner scope then closes the stream, but the peak keeps its highest value, so reading it
    // afterwards is enough.
    counting_heap::ResetPeak();
    const std::size_t before = counting_heap::LiveBytes();
    {
        AssetStream stream(name);
        if (!stream.IsOpen() || !pattern(stream))
        {
            std::cerr << "heap: reading " << archive << " failed\n";
            std::exit(1);
        }
    }
    return counting_heap::PeakBytes() - before;
}

bool ReadAt(AssetStream& stream, std::int64_t position, std::int64_t length)
{
    // A short read, even of 0 bytes, counts as success, so a position close to the end is valid.
    // Only a Seek that lands elsewhere or a negative Read fails.
    return stream.Seek(position) == position && stream.Read(chunkBuffer.get(), length) >= 0;
}

std::string Mib(double bytes)
{
    char text[32];
    // Rounds to whole KiB: 3,600,000 bytes print as 3516 KiB. A negative value keeps its sign,
    // which RunMethods needs for its last column.
    std::snprintf(text, sizeof text, "%.0f KiB", bytes / KiB);
    return text;
}

std::string Ms(double milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", milliseconds);
    return text;
}

// Every case's contenders called in a fresh random order each round, with
// the game's allocations between calls, until each case has had its rounds.
// False, with the failure told to `report`, when a call fails.
bool RunInterleaved(std::vector<Case>& cases, std::ostream& report)
{
    // A fixed seed makes the order repeatable from run to run. The same generator also drives the
    // churn steps, so adding a contender changes everything drawn after it.
    std::mt19937 order(7);
    Churn churn;
    int rounds = 0;
    for (const Case& c : cases)
        rounds = std::max(rounds, c.rounds);
    // The outer loop runs for the largest count, and a case drops out once it has had its own.
    // With main's cases all take part in rounds 0 to 14, those with 41 rounds go on to round 40,
    // and the random seek alone fills the rest up to 100.
    for (int round = 0; round < rounds; ++round)
        for (Case& c : cases)
        {
            if (round >= c.rounds)
                continue;
            std::vector<Contender*> contenders;
            for (Contender& contender : c.contenders)
                contenders.push_back(&contender);
            // Pointers are shuffled, not the contenders themselves, so their positions in the case
            // stay as the reports expect.
            std::shuffle(contenders.begin(), contenders.end(), order);
            for (Contender* contender : contenders)
            {
                // The allocations happen before the clock starts: they shape the heap the call
                // meets but are not part of its time.
                churn.Step(order);
                const auto start = std::chrono::steady_clock::now();
                const bool done = contender->call();
                const auto end = std::chrono::steady_clock::now();
                if (!done)
                {
                    report << c.name << ": " << contender->name << " failed\n";
                    return false;
                }
                contender->milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }
    return true;
}

// A 64 MiB entry in each of the other methods, at settings quick enough to
// write here (LZMA and xz at preset 1, 1 MiB dictionaries): AssetStream read
// through in 64 KiB reads beside OpenFile of the whole, interleaved, then the
// heap the stream holds reading through, beside the window its data declares.
int RunMethods(const fs::path& results)
{
    const fs::path folder = fs::temp_directory_path() / ("asset-stream-methods-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string content;
    for (std::size_t at = 0; at < 64 * MiB; at += MiB)
        content += AssetLikeBytes(MiB, static_cast<unsigned>(at / MiB));
    const std::string zstd = Zstd(content, 9);
    ZSTD_frameHeader header{};
    // Reads the window size from the frame just compressed, so the table shows what this data
    // really declares.
    ZSTD_getFrameHeader(&header, zstd.data(), zstd.size());
    const struct
    {
        const char* name;
        std::uint16_t method;
        std::string data;
        std::uint64_t window; // the memory its data asks for
    } methods[] = {
        {"bzip2", 12, Bzip2(content), 3600 * 1000}, // 900 kB blocks: 4 bytes a byte
        {"LZMA", 14, Lzma(content, true, 0, 1), MiB},
        {"xz", 95, Xz(content, 1), MiB},
        {"Zstandard", 93, zstd, header.windowSize},
    };
    struct Archive
    {
        std::string name, path;
        std::uint64_t window;
    };
    std::vector<Archive> archives;
    std::vector<Case> cases;
    for (const auto& method : methods)
    {
        RawArchive archive;
        // The entry is first built from the plain content and the method number, then its data is
        // replaced with the bytes compressed above.
        RawEntry entry(BigName, content, method.method);
        entry.data = method.data;
        archive.entries.push_back(std::move(entry));
        const std::string path = (folder / (std::string(method.name) + ".zip")).string();
        std::ofstream(path, std::ios::binary) << BuildZip(archive);
        archives.push_back({method.name, path, method.window});
    }
    // The lambdas hold references to elements of `archives`, so that vector must be complete
    // before this loop. Adding to it later could move its elements and leave the references
    // dangling.
    for (const Archive& archive : archives)
        cases.push_back({archive.name + " 64 MiB entry, 64 KiB reads",
                         7,
                         {{"AssetStream", [&archive] { return StreamWhole(archive.path, BigName); }, {}},
                          {"OpenFile, whole", [&archive] { return WithOpenFile(archive.path, BigName); }, {}}}});
    if (!RunInterleaved(cases, std::cerr))
        return 1;

    std::ofstream json(results);
    json << "{\n";
    std::cout << "| case | AssetStream | OpenFile, whole | ratio | heap | its window | beyond |\n"
                 "|---|---:|---:|---:|---:|---:|---:|\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const double stream = Median(cases[i].contenders[0].milliseconds);
        const double whole = Median(cases[i].contenders[1].milliseconds);
        // Measured after the timed rounds, so the samples are already taken when the heap is
        // counted.
        const std::size_t heap = HeapOf(archives[i].path, BigName, [](AssetStream& s) {
            std::int64_t got = 0;
            while ((got = s.Read(chunkBuffer.get(), Chunk)) > 0)
            {
            }
            return got == 0;
        });
        // Computed in double because a stream may hold less than the window; the unsigned
        // difference would wrap to a huge number.
        const double beyond = static_cast<double>(heap) - static_cast<double>(archives[i].window);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f", stream / whole);
        std::cout << "| " << cases[i].name << " | " << Ms(stream) << " | " << Ms(whole) << " | " << ratio << " | "
                  << Mib(static_cast<double>(heap)) << " | " << Mib(static_cast<double>(archives[i].window)) << " | "
                  << Mib(beyond) << " |\n";
        json << "  \"" << cases[i].name << "\": {\"AssetStream\": " << stream << ", \"OpenFile, whole\": " << whole
             << ", \"heap\": " << heap << ", \"window\": " << archives[i].window << "}"
             << (i + 1 < cases.size() ? ",\n" : "\n");
    }
    json << "}\n";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // A results file that could not be opened leaves the stream in a failed state, which becomes
    // exit code 1 although the table has been printed.
    return json ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: stream_benchmark RESULTS.json [--no-640 | --methods]\n";
        return 2;
    }
    const bool large = !(argc > 2 && std::strcmp(argv[2], "--no-640") == 0);
    const fs::path results = fs::absolute(argv[1]); // the fixtures change the working directory
    // Handled before the fixtures exist, so this mode does not write their archives and the
    // working directory stays as it was.
    if (argc > 2 && std::strcmp(argv[2], "--methods") == 0)
        return RunMethods(results);
    // Lives until main returns. The streams opened later are destroyed first, and only then is the
    // folder removed.
    const Fixtures files;
    const std::string deflatedZip = (files.folder / "deflated-64.zip").string();
    const std::string storedZip = (files.folder / "stored-64.zip").string();
    const std::string loose = (files.folder / "loose-64.bin").string();
    const std::string lookupZip = (files.folder / "entries-10000.zip").string();
    std::ostream& report = std::cout;

    // A stream read through once: its restart points are in place.
    ArchivePath = deflatedZip.c_str();
    // Stays open across all rounds, so the random seek case times neither opening nor the first
    // pass through the data.
    AssetStream seeking(BigName);
    while (seeking.Read(chunkBuffer.get(), Chunk) > 0)
    {
    }
    std::mt19937 random(2026);
    const auto size = static_cast<std::uint64_t>(seeking.GetSize());
    // The modulus keeps the whole chunk inside the entry: 67,108,864 - 65,536 = 67,043,328, so the
    // highest position is 67,043,327 and a full 64 KiB still follows it.
    auto randomSeek = [&] { return ReadAt(seeking, static_cast<std::int64_t>(random() % (size - Chunk)), Chunk); };

    std::vector<Case> cases = {
        {"deflated 64 MiB entry, 64 KiB reads",
         15,
         {{"AssetStream", [&] { return StreamWhole(deflatedZip, BigName); }, {}},
          {"zlib streaming inflate + CRC-32", [&] { return ZlibStreaming(files.deflated); }, {}}}},
        {"stored 64 MiB entry, 64 KiB reads",
         15,
         {
             {"AssetStream", [&] { return StreamWhole(storedZip, BigName); }, {}},
             {"pread loop", [&] { return PreadLoop(storedZip, files.storedStart, 64 * MiB); }, {}},
             {"pread loop + libdeflate's CRC-32",
              [&] { return PreadLoop(storedZip, files.storedStart, 64 * MiB, Crc::Libdeflate); },
              {}},
#ifdef ASSET_BENCH_ISAL
             {"pread loop + ISA-L's CRC-32",
              [&] { return PreadLoop(storedZip, files.storedStart, 64 * MiB, Crc::Isal); },
              {}},
#endif
         }},
        {"loose 64 MiB file, 64 KiB reads",
         15,
         {{"AssetStream", [&] { return StreamWhole("", loose); }, {}},
          {"pread loop", [&] { return PreadLoop(loose, 0, 64 * MiB); }, {}}}},
        {"random Seek + 64 KiB Read, deflated 64 MiB entry", 101, {{"AssetStream", randomSeek, {}}}},
        {"Open, last of 10,000 entries",
         41,
         {{"AssetStream Open",
           [&] {
               ArchivePath = lookupZip.c_str();
               // The temporary stream is destroyed within the statement, so the time covers
               // opening and closing, with no Read.
               return AssetStream(TinyName).IsOpen();
           },
           {}},
          {"OpenFile of its 1 byte", [&] { return WithOpenFile(lookupZip, TinyName); }, {}}}},
        {"first 64 KiB of a deflated 64 MiB entry",
         15,
         {{"AssetStream Open + Read",
           [&] {
               ArchivePath = deflatedZip.c_str();
               AssetStream stream(BigName);
               // Demands the full 64 KiB from a single Read; anything less counts as a failed call
               // and stops the run.
               return stream.Read(chunkBuffer.get(), Chunk) == Chunk;
           },
           {}},
          {"OpenFile, whole", [&] { return WithOpenFile(deflatedZip, BigName); }, {}}}},
    };

    if (!RunInterleaved(cases, report))
        return 1;

    std::ofstream json(results);
    json << "{\n";
    report << "| case | AssetStream | baseline | ratio |\n|---|---:|---:|---:|\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        json << "  \"" << c.name << "\": {";
        for (std::size_t j = 0; j < c.contenders.size(); ++j)
            json << (j ? ", " : "") << '"' << c.contenders[j].name << "\": " << Median(c.contenders[j].milliseconds);
        // The comma is right even after the last case, because the "heap" object follows in the
        // same JSON object.
        json << "},\n";
        const double mine = Median(c.contenders[0].milliseconds);
        report << "| " << c.name << " | " << Ms(mine);
        if (c.contenders.size() > 1)
        {
            const double theirs = Median(c.contenders[1].milliseconds);
            char ratio[32];
            // Below 1 means AssetStream was faster: 30 ms against 40 ms prints 0.750.
            std::snprintf(ratio, sizeof ratio, "%.3f", mine / theirs);
            report << " | " << Ms(theirs) << " (" << c.contenders[1].name << ") | " << ratio;
            // Contenders after the second have no column of their own. Their ratios are added to
            // the last cell, separated by semicolons.
            for (std::size_t j = 2; j < c.contenders.size(); ++j)
            {
                const double other = Median(c.contenders[j].milliseconds);
                std::snprintf(ratio, sizeof ratio, "%.3f", mine / other);
                report << "; " << ratio << " against " << c.contenders[j].name << ", " << Ms(other);
            }
            report << " |\n";
        }
        else
            report << " | | |\n";
    }

    // The heap, under several patterns.
    struct Pattern
    {
        // Each pattern returns false when a read or seek fails, which makes HeapOf end the
        // program. HeapOf gives each run a newly opened stream, so no pattern profits from what
        // another left behind.
        const char* name;
        std::function<bool(AssetStream&)> run;
    };
    const Pattern patterns[] = {
        {"64 KiB reads, start to end",
         [](AssetStream& s) {
             std::int64_t got = 0;
             while ((got = s.Read(chunkBuffer.get(), Chunk)) > 0)
             {
             }
             return got == 0;
         }},
        {"200 random seeks, 64 KiB reads",
         [](AssetStream& s) {
             // The generator is seeded inside the pattern, so sources of equal size get the same
             // 200 positions. A position may fall within the last 64 KiB, where ReadAt accepts the
             // shorter read.
             std::mt19937_64 r(5);
             for (int i = 0; i < 200; ++i)
                 if (!ReadAt(s, static_cast<std::int64_t>(r() % static_cast<std::uint64_t>(s.GetSize())), Chunk))
                     return false;
             return true;
         }},
        {"backwards from the end, 64 KiB every 4 MiB",
         [](AssetStream& s) {
             // The counter is signed so that it can drop below 0 and end the loop. For 64 MiB it
             // starts at 67,043,328 and makes 16 reads, the last at 4,128,768.
             for (std::int64_t at = s.GetSize() - static_cast<std::int64_t>(Chunk); at >= 0;
                  at -= static_cast<std::int64_t>(4 * MiB))
                 if (!ReadAt(s, at, Chunk))
                     return false;
             return true;
         }},
        {"200 scattered 1-byte reads, then the whole",
         [](AssetStream& s) {
             std::mt19937_64 r(6);
             for (int i = 0; i < 200; ++i)
                 if (!ReadAt(s, static_cast<std::int64_t>(r() % static_cast<std::uint64_t>(s.GetSize())), 1))
                     return false;
             std::int64_t got = 0;
             // Back to the start, so the full pass follows on the same stream and the peak
             // includes whatever the scattered reads made it keep.
             s.Seek(0);
             while ((got = s.Read(chunkBuffer.get(), Chunk)) > 0)
             {
             }
             return got == 0;
         }},
    };
    struct Source
    {
        std::string what, archive, name;
    };
    std::vector<Source> sources = {{"deflated, 64 MiB", deflatedZip, BigName},
                                   {"stored, 64 MiB", storedZip, BigName},
                                   {"loose file, 64 MiB", "", loose}};
    // Written only after the timed cases, so creating these large files does not fall between
    // their samples. The relative names resolve to the fixtures' folder and are removed with it.
    if (large)
    {
        WriteAsset("deflated-640.zip", 640 * MiB, 1, true);
        WriteAsset("stored-640.zip", 640 * MiB, 0, true);
        WriteAsset("loose-640.bin", 640 * MiB, 0, false);
        sources.push_back({"deflated, 640 MiB", (files.folder / "deflated-640.zip").string(), BigName});
        sources.push_back({"stored, 640 MiB", (files.folder / "stored-640.zip").string(), BigName});
        sources.push_back({"loose file, 640 MiB", "", (files.folder / "loose-640.bin").string()});
    }
    report << "\n| heap in use while streaming | ";
    for (const Pattern& pattern : patterns)
        report << pattern.name << " | ";
    // One column for the source and one for each of the four patterns. The count is fixed in this
    // string, so a new pattern needs another column here.
    report << "\n|---|---:|---:|---:|---:|\n";
    // Each source maps to an array of byte counts in the order of `patterns`; the pattern names
    // appear only in the printed table.
    json << "  \"heap\": {";
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        const Source& source = sources[i];
        report << "| " << source.what << " | ";
        json << (i ? ", " : "") << '"' << source.what << "\": [";
        for (std::size_t j = 0; j < std::size(patterns); ++j)
        {
            const std::size_t heap = HeapOf(source.archive, source.name, patterns[j].run);
            report << Mib(static_cast<double>(heap)) << " | ";
            json << (j ? ", " : "") << heap;
        }
        report << "\n";
        json << "]";
    }
    // Closes the "heap" object first and then the outer one.
    json << "}\n}\n";
    return json ? 0 : 1;
}
