// The loader side by side with what it competes against, in one run:
//   disk:    OpenFile against a plain fopen/fread into a fresh buffer;
//   inflate: OpenFile of a 64 MiB deflated entry against zlib inflating it;
//   lookup:  a 100 KB entry standing last in archives of 10 to 50,000 entries,
//            against stock minizip per call and PhysicsFS after one mount.
// Fixtures are made in a temporary folder when the program starts.
#include "FileData.hpp"
#include "ZipBuilder.hpp"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <physfs.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
const std::string LastEntry = "Data/last-asset.bin";

// Bytes that compress about as well as game assets do: runs of text-like
// symbols with noise between them.
std::string AssetLikeBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
    {
        const auto run = 16 + random() % 64;
        const char base = static_cast<char>('a' + random() % 20);
        for (unsigned i = 0; i < run && bytes.size() < size; ++i)
            bytes += static_cast<char>(base + static_cast<char>(random() % 6));
        for (unsigned i = 0; i < random() % 8 && bytes.size() < size; ++i)
            bytes += static_cast<char>(random());
    }
    return bytes;
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Fixtures
{
    fs::path folder;
    std::map<std::size_t, fs::path> diskFiles; // by size
    fs::path bigArchive;                       // one 64 MiB deflated entry
    std::string bigEntryData;                  // its deflate stream
    std::size_t bigEntrySize = 64 * MiB;
    std::map<int, fs::path> lookupArchives; // by entry count

    Fixtures()
    {
        folder = fs::temp_directory_path() / ("asset-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        fs::current_path(folder);
        for (std::size_t size : {KiB, MiB, 64 * MiB})
        {
            diskFiles[size] = folder / ("disk-" + std::to_string(size) + ".bin");
            WriteAll(diskFiles[size], AssetLikeBytes(size, 1));
        }
        RawArchive big;
        big.entries = {{"Data/big.bin", AssetLikeBytes(bigEntrySize, 2)}};
        bigEntryData = Deflate(big.entries[0].content);
        bigArchive = folder / "big.zip";
        WriteAll(bigArchive, BuildZip(big));
        for (int count : {10, 1000, 10000, 50000})
        {
            RawArchive archive;
            for (int i = 0; i + 1 < count; ++i)
                archive.entries.push_back({"Data/asset-" + std::to_string(i) + ".png", AssetLikeBytes(64, i)});
            archive.entries.push_back({LastEntry, AssetLikeBytes(100 * 1000, 3)});
            lookupArchives[count] = folder / ("entries-" + std::to_string(count) + ".zip");
            WriteAll(lookupArchives[count], BuildZip(archive));
        }
    }
    ~Fixtures() { fs::remove_all(folder); }
};

Fixtures& Files()
{
    static Fixtures fixtures;
    return fixtures;
}

void OpenFileOrFail(benchmark::State& state, const std::string& name)
{
    std::size_t size = 0;
    const std::unique_ptr<char[]> data(OpenFile(name, size));
    if (!data)
        state.SkipWithError("OpenFile failed");
    benchmark::DoNotOptimize(data.get());
}

void DiskOpenFile(benchmark::State& state)
{
    const std::string path = Files().diskFiles.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        OpenFileOrFail(state, path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void DiskFread(benchmark::State& state)
{
    const std::string path = Files().diskFiles.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        const auto size = static_cast<std::size_t>(std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
        const std::unique_ptr<char[]> data(new char[size + 1]);
        if (std::fread(data.get(), 1, size, file) != size)
            state.SkipWithError("short read");
        data[size] = 0;
        std::fclose(file);
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ArchiveOpenFile64MiB(benchmark::State& state)
{
    const std::string archive = Files().bigArchive;
    ArchivePath = archive.c_str();
    for (auto _ : state)
        OpenFileOrFail(state, "Data/big.bin");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Files().bigEntrySize));
}

// zlib alone: the entry's deflate stream, already in memory, inflated into a
// fresh buffer, with the CRC-32 a ZIP reader has to check.
void ZlibInflate64MiB(benchmark::State& state)
{
    const std::string& input = Files().bigEntryData;
    const std::size_t size = Files().bigEntrySize;
    for (auto _ : state)
    {
        const std::unique_ptr<char[]> data(new char[size + 1]);
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(data.get());
        stream.avail_out = static_cast<uInt>(size);
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<Bytef*>(data.get()), size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void LookupOpenFile(benchmark::State& state)
{
    const std::string archive = Files().lookupArchives.at(static_cast<int>(state.range(0)));
    ArchivePath = archive.c_str();
    for (auto _ : state)
        OpenFileOrFail(state, LastEntry);
}

// What a loader built on stock minizip does per call.
void LookupStockMinizip(benchmark::State& state)
{
    const std::string archive = Files().lookupArchives.at(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        unzFile zip = unzOpen64(archive.c_str());
        unz_file_info64 info;
        if (!zip || unzLocateFile(zip, LastEntry.c_str(), 2) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        {
            state.SkipWithError("minizip failed");
            break;
        }
        const std::unique_ptr<char[]> data(new char[info.uncompressed_size + 1]);
        if (unzReadCurrentFile(zip, data.get(), static_cast<unsigned>(info.uncompressed_size)) !=
            static_cast<int>(info.uncompressed_size))
            state.SkipWithError("short read");
        unzCloseCurrentFile(zip);
        unzClose(zip);
        benchmark::DoNotOptimize(data.get());
    }
}

// PhysicsFS indexes the archive once, when it is mounted (not timed).
void LookupPhysFS(benchmark::State& state)
{
    const std::string archive = Files().lookupArchives.at(static_cast<int>(state.range(0)));
    PHYSFS_init(nullptr);
    PHYSFS_mount(archive.c_str(), nullptr, 0);
    for (auto _ : state)
    {
        PHYSFS_File* file = PHYSFS_openRead(LastEntry.c_str());
        if (!file)
        {
            state.SkipWithError("PhysicsFS failed");
            break;
        }
        const auto size = static_cast<std::size_t>(PHYSFS_fileLength(file));
        const std::unique_ptr<char[]> data(new char[size + 1]);
        if (PHYSFS_readBytes(file, data.get(), size) != static_cast<PHYSFS_sint64>(size))
            state.SkipWithError("short read");
        PHYSFS_close(file);
        benchmark::DoNotOptimize(data.get());
    }
    PHYSFS_deinit();
}
} // namespace

BENCHMARK(DiskOpenFile)->Arg(KiB)->Arg(MiB)->Arg(64 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(DiskFread)->Arg(KiB)->Arg(MiB)->Arg(64 * MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(ArchiveOpenFile64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflate64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupOpenFile)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupStockMinizip)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupPhysFS)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
