#pragma once

// The loader and what it is measured against, over files made in a temporary
// folder when first asked for. Every reader reads one whole file or entry into
// a fresh buffer, as a game asks for an asset, and returns false on failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
extern const std::string LastEntry;   // the 100 KB entry, last in each lookup archive
extern const std::string BigEntry;    // the 64 MiB entry of the big archive
extern const std::string StoredEntry; // the 64 MiB loose file's bytes, stored in the stored archive
extern const std::string MissedEntry; // a name no fixture holds, for the misses
constexpr int EntryCounts[] = {10, 1000, 10000, 50000};
constexpr std::size_t DiskSizes[] = {KiB, MiB, 64 * MiB};

struct Fixtures
{
    Fixtures();
    ~Fixtures();

    std::filesystem::path folder;
    std::map<std::size_t, std::string> diskFiles; // by size
    std::string bigArchive;
    std::string bigEntryData; // its deflate stream
    std::size_t bigEntrySize = 64 * MiB;
    std::map<int, std::string> lookupArchives; // by entry count
};
Fixtures& Files();

// A 256 MiB entry: above the 64 MiB a claim is trusted up to, so OpenFile
// inflates it once to check the claim before it asks for the memory. Made in
// Files().folder when first asked for, as it takes a while.
extern const std::string HugeEntry;
struct HugeFixture
{
    std::string archive;
    std::string entryData; // its deflate stream
    std::size_t entrySize = 256 * MiB;
};
const HugeFixture& Huge();

// The 64 MiB loose file's bytes stored in an archive, its data at 4 KiB;
// made when first asked for.
const std::string& StoredArchive();

bool ReadWithOpenFile(const std::string& archive, const std::string& name);
// A loose file read by OpenFile, then its CRC-32 taken as the loader takes an
// entry's: the floor of reading the same bytes stored in an archive.
bool ReadLooseThenCrc(const std::string& path);
bool ReadWithFread(const std::string& path);
// What a loader built on stock minizip does per call: open, locate ignoring
// case, read, close.
bool ReadWithStockMinizip(const std::string& archive, const std::string& name);
// Only stock minizip's unzOpen and unzClose of the archive.
bool OpenWithStockMinizip(const std::string& archive);
// zlib alone: the deflate stream, already in memory, inflated into a fresh
// buffer, with the CRC-32 a ZIP reader has to check.
bool InflateWithZlib(const std::string& deflated, std::size_t size);

// PhysicsFS indexes an archive once, when it is mounted (never timed): each
// lookup archive is mounted at "/<entry count>".
class PhysFsMounts
{
public:
    PhysFsMounts();
    ~PhysFsMounts();
    PhysFsMounts(const PhysFsMounts&) = delete;
    PhysFsMounts& operator=(const PhysFsMounts&) = delete;

    bool Read(int entryCount, const std::string& name) const;
};

// The search path's cases, made in Files().folder when first asked for: a
// level's 300 of 3,000 assets with a 300-entry patch over them, a lookup the
// base serves under 1 to 10 patches of 300 entries, and a folder of 1,000
// names in a 10,000-entry archive.
constexpr int PatchCounts[] = {0, 1, 3, 10};
struct SearchPathFixture
{
    std::string levelBase;               // 3,000 entries
    std::string levelPatch;              // 300: 150 of the base's names, 150 new ones
    std::vector<std::string> levelNames; // the 300 a level loads, half of them patched
    std::string base;                    // 10,000 entries, `served` last
    std::string served;
    std::vector<std::string> patches; // 10 archives of 300 entries, none of them `served`
    std::string listed;               // a folder of `base` holding 1,000 names
};
const SearchPathFixture& SearchPathFiles();

// Mounts the patch over the base, reads the level's assets, unmounts.
bool LoadLevelWithLoader(const SearchPathFixture& files);
// The same two archives mounted in PhysicsFS (patch first), read, unmounted.
bool LoadLevelWithPhysFs(const SearchPathFixture& files);

// `patches` of the patch archives mounted over the base, in the loader or in
// PhysicsFS (at "/under"), for the lookups the base serves; Unmount* undo it.
void MountPatches(const SearchPathFixture& files, int patches);
void UnmountPatches(const SearchPathFixture& files, int patches);
void MountPatchesInPhysFs(const SearchPathFixture& files, int patches);
void UnmountPatchesInPhysFs(const SearchPathFixture& files, int patches);
bool ReadServedWithLoader(const SearchPathFixture& files);
bool ReadServedWithPhysFs(const SearchPathFixture& files);

// The listed folder's names; PhysicsFS has the base mounted at "/list" once,
// as a game mounts it (not timed).
void MountListedInPhysFs(const SearchPathFixture& files);
bool ListWithLoader(const SearchPathFixture& files);
bool ListWithPhysFs(const SearchPathFixture& files);

// A mod folder of 300 loose files of 2,000 bytes in 10 subfolders, mounted
// over a base archive that holds the same names (not timed): a lookup the
// folder serves by its own spelling, one it serves by another case (on a
// build whose folders do not fold case, the base serves that), and a name the
// folder lacks, which the base serves.
struct FolderFixture
{
    std::string folder;
    std::string base;
    std::string spelled, otherCase, missing;
};
const FolderFixture& FolderFiles();
void MountFolder(const FolderFixture& files);
void UnmountFolder(const FolderFixture& files);
bool ReadThroughFolder(const FolderFixture& files, const std::string& name);

// Archives as asset-tool pack writes them, with their lookup index (and one
// of 100,000 entries without, for a scan's miss), made when first asked for:
// the 100 KB entry last in each, and a base of 10,000 entries under ten
// packed patches of 300.
constexpr int IndexedCounts[] = {10, 1000, 10000, 100000, 1000000};
struct IndexFixture
{
    std::map<int, std::string> packed; // by entry count
    std::string scanned;               // 100,000 entries, no index
    std::string base;                  // 10,000 entries
    std::vector<std::string> patches;  // 10 of 300 entries, none of them LastEntry
    std::string lastDeflated;          // LastEntry's compressed bytes, as packed
    std::size_t lastSize = 0;
};
const IndexFixture& IndexFiles();
// The floor under any lookup of LastEntry: its bytes inflated from memory into
// a fresh buffer and their CRC-32 taken, by libdeflate (as the loader
// inflates) and, where the build found it, by ISA-L (the fastest inflate on
// this machine's Debian).
bool InflateLastWithLibdeflate(const IndexFixture& files);
#ifdef ASSET_BENCH_ISAL
bool InflateLastWithIsal(const IndexFixture& files);
#endif
// MissedEntry looked up without reading or printing anything (FindAsset):
// the cost of a miss.
bool MissWithLoader(const std::string& archive);

// One directory four ways, for what a forged index costs a miss, made when
// first asked for: 1,000 small entries and, last, one whose central record is
// 131,136 bytes long (an extra field and a comment of 65,535 bytes each), its
// comment holding 1,024 planted central headers of names no lookup asks for.
// `scanned` has no index and `honest` the one pack writes. The forged ones
// hold the honest entries plus 1,024 of MissedEntry's hash, the most a bucket
// may hold: all at the long record (`onePosition`) or one at each planted
// header (`planted`).
struct ForgedIndexFixture
{
    std::string scanned, honest, onePosition, planted;
};
const ForgedIndexFixture& ForgedIndexFiles();
// Whether a miss in `onePosition` goes through its index, so that its forged
// bucket, which `planted` shares but for the positions, is whole and read.
bool ForgedBucketRead(const ForgedIndexFixture& files);
// PhysicsFS with each packed archive mounted at "/packed-<count>", and the base
// under the ten patches at "/patched" (mounted once, not timed). PhysicsFS
// 3.0's mount of a million entries had not ended after ten minutes here, so it
// is measured up to 100,000.
constexpr int PhysFsMostEntries = 100000;
void MountIndexedInPhysFs(const IndexFixture& files);
bool ReadPackedWithPhysFs(int entryCount);
bool ReadPatchedWithPhysFs();
// The floor of a lookup under the ten patches: the same lookup with none
// mounted, then what passing each patch cannot do without (open it, learn its
// size, read its last KiB, close it).
bool ReadBaseThenOpenPatchEnds(const IndexFixture& files);

// A level loaded across threads, made when first asked for: 400 assets of
// 100 KB written by pack's own writer with its lookup index, one in four
// stored (named .png, as pack stores a format compressed already) and the
// rest deflated by libdeflate at pack's level. Each loader below loads every
// name into a fresh buffer, thread t of `threads` taking every threads-th
// name, keeps every buffer until all are loaded (as a level keeps its assets
// and as LoadAssets must), starts and joins its threads inside the call, and
// returns false unless every size is right.
constexpr unsigned LevelThreadCounts[] = {1, 2, 4, 8};
struct LevelEntry
{
    std::size_t size = 0; // uncompressed
    std::uint32_t crc = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflated, 93 Zstandard (or another method the loader reads)
    std::string packed;       // the bytes as the archive holds them
};
struct ThreadedLevelFixture
{
    std::string archive;
    std::vector<std::string> names;
    std::vector<LevelEntry> entries; // in the order of `names`
};
const ThreadedLevelFixture& ThreadedLevelFiles();
// The same 400 assets packed as pack --method zstd packs them: the ones not
// stored in Zstandard at pack's level.
const ThreadedLevelFixture& ZstdLevelFiles();
// The level an archive holds, each entry's packed bytes read raw by minizip,
// for a process of its own that loads it.
ThreadedLevelFixture ReadLevel(const std::string& archive);
// ArchivePath set to the level's archive, before each loader's call (not timed).
void UseThreadedLevel(const ThreadedLevelFixture& files);
bool LoadLevelWithLoadAsset(const ThreadedLevelFixture& files, unsigned threads);
bool LoadLevelWithOpenFile(const ThreadedLevelFixture& files, unsigned threads);
// One call, on the loader's pool, at most `threads` loads at a time.
bool LoadLevelWithLoadAssets(const ThreadedLevelFixture& files, unsigned threads);
// One LoadJob of `threads`, its assets taken with TakeAll.
bool LoadLevelWithLoadJob(const ThreadedLevelFixture& files, unsigned threads);
// The archive mounted in PhysicsFS at "/threaded" once (not timed), PhysicsFS
// started first if nothing has started it; each
// thread opens a PHYSFS_File of its own per asset.
void MountThreadedLevelInPhysFs(const ThreadedLevelFixture& files);
bool LoadLevelWithPhysFs(const ThreadedLevelFixture& files, unsigned threads);
// The floor: each entry's packed bytes, already in memory, inflated by
// libdeflate (as the loader inflates), decoded by libzstd, or copied, and the
// CRC-32 the loader checks with taken and compared; no file opened.
bool LoadLevelFromMemory(const ThreadedLevelFixture& files, unsigned threads);

// One 100 KB entry of asset-like bytes in each method the loader reads
// (deflate, bzip2, LZMA, xz, Zstandard), in one archive, made when first
// asked for; `names[i]` holds `entries[i]`, method `methods[i]`.
struct MethodFixture
{
    std::string archive;
    std::vector<std::string> methods; // "deflate", "bzip2", ...
    std::vector<std::string> names;
    std::vector<LevelEntry> entries;
    std::vector<std::uint64_t> dataOffsets; // where each entry's packed bytes are in the archive
};
const MethodFixture& MethodFiles();
// The floor of one entry: its packed bytes, in memory, decoded whole by its
// method's library with fresh state (as the loader makes a decoder per read)
// into a new buffer, and its CRC-32 checked.
bool DecodeFromMemory(const LevelEntry& entry);
// The same into `data` (entry.size bytes, already written to): the decode
// alone, without the new pages' faults.
bool DecodeIntoFromMemory(const LevelEntry& entry, char* data);
// The same after what a reader that keeps no handle between calls must do
// first: open the archive, read the packed bytes at `offset` and close it.
bool DecodeFromFile(const std::string& archive, std::uint64_t offset, const LevelEntry& entry);
