// The tight loop: each contender called again and again on its own, as Google
// Benchmark does, so the heap stays as the previous call left it. See
// Interleaved.cpp for calls as a game makes them.
//   disk:    OpenFile against a plain fopen/fread into a fresh buffer;
//   inflate: OpenFile of a 64 MiB deflated entry against zlib inflating it;
//   lookup:  a 100 KB entry standing last in archives of 10 to 50,000 entries,
//            against stock minizip per call and PhysicsFS after one mount.
#include "Contenders.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void Check(benchmark::State& state, bool read)
{
    if (!read)
        state.SkipWithError("read failed");
}

void DiskOpenFile(benchmark::State& state)
{
    const std::string path = Files().diskFiles.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        Check(state, ReadWithOpenFile("", path));
}

void DiskFread(benchmark::State& state)
{
    const std::string path = Files().diskFiles.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        Check(state, ReadWithFread(path));
}

void ArchiveOpenFile64MiB(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, ReadWithOpenFile(Files().bigArchive, BigEntry));
}

void ZlibInflate64MiB(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, InflateWithZlib(Files().bigEntryData, Files().bigEntrySize));
}

void LookupOpenFile(benchmark::State& state)
{
    const std::string archive = Files().lookupArchives.at(static_cast<int>(state.range(0)));
    for (auto _ : state)
        Check(state, ReadWithOpenFile(archive, LastEntry));
}

void LookupStockMinizip(benchmark::State& state)
{
    const std::string archive = Files().lookupArchives.at(static_cast<int>(state.range(0)));
    for (auto _ : state)
        Check(state, ReadWithStockMinizip(archive, LastEntry));
}

void LookupPhysFS(benchmark::State& state)
{
    Files();
    const PhysFsMounts mounts;
    for (auto _ : state)
        Check(state, mounts.Read(static_cast<int>(state.range(0)), LastEntry));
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
