/*
 * Builds the archives, loose files and folders that a set of loading benchmarks runs on, and holds
 * the contenders they time: the project's own loader, minizip, PhysicsFS, plain file reads and
 * bare decoders. Fixtures are function-local statics made by the first call, and they write
 * beneath the folder that Files() creates and removes. The loader contenders work on the global
 * ArchivePath and on whatever is mounted at that moment, so those that don't set it themselves
 * need a mounting or selecting function called first; the PhysicsFS reads likewise need their
 * mount made beforehand. Contenders report success as a bool, so that a case cannot time a failed
 * load as a fast one.
 */
#include "Contenders.hpp"

#include "Compress.hpp"
#include "FileData.hpp"
#include "LoadJob.hpp"
#include "LookupIndex.hpp"
#include "LookupReport.hpp"
#include "SearchPath.hpp"
#include "ZipArchiveWriter.hpp"
#include "ZipBuilder.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <minizip/unzip.h>
#ifdef ASSET_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#if __has_include(<isa-l/crc.h>)
#include <isa-l/crc.h>
#else
#include <isa-l.h>
#endif
#endif
#include <fcntl.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

using namespace assetloader;

namespace fs = std::filesystem;

// Added last wherever it is used, so a front-to-back scan of the directory passes the other
// entries before it finds this one.
const std::string LastEntry = "Data/last-asset.bin";
const std::string BigEntry = "Data/big.bin";
const std::string StoredEntry = "Data/stored.bin";
const std::string HugeEntry = "Data/huge.bin";
// No archive made here has an entry of this name. The forged indexes claim one, but the records
// they point at carry other names.
const std::string MissedEntry = "Data/missing.png";

namespace
{
void WriteAll(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the caller opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A whole file through PhysicsFS, into a fresh buffer.
bool ReadWithPhysFs(const std::string& path)
{
    PHYSFS_File* file = PHYSFS_openRead(path.c_str());
    if (!file)
        return false;
    const auto size = static_cast<std::size_t>(PHYSFS_fileLength(file));
    // The same size + 1 as the other whole-file readers here allocate, so that the allocation
    // costs the contenders alike.
    const std::unique_ptr<char[]> data(new char[size + 1]);
    // A short read counts as failure, but the file is still closed below before the result is
    // returned.
    const bool whole = PHYSFS_readBytes(file, data.get(), size) == static_cast<PHYSFS_sint64>(size);
    PHYSFS_close(file);
    return whole;
}
} // namespace

Fixtures::Fixtures()
{
    // The process id keeps two runs at the same time out of each other's files, which matters
    // because the destructor deletes the whole folder.
    folder = fs::temp_directory_path() / ("asset-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // This changes the working directory of the whole process: relative paths resolve inside the
    // fixture folder from here on.
    fs::current_path(folder);
    for (std::size_t size : DiskSizes)
    {
        diskFiles[size] = (folder / ("disk-" + std::to_string(size) + ".bin")).string();
        WriteAll(diskFiles[size], AssetLikeBytes(size, 1));
    }
    RawArchive big;
    big.entries = {{BigEntry, AssetLikeBytes(bigEntrySize, 2)}};
    // The entry's content deflated on its own, so that a bare inflate can be compared with a read
    // of the same data out of big.zip.
    bigEntryData = Deflate(big.entries[0].content);
    bigArchive = (folder / "big.zip").string();
    WriteAll(bigArchive, BuildZip(big));
    for (int count : EntryCounts)
    {
        RawArchive archive;
        // Stops one short of count to leave room for LastEntry: for a count of 10, nine small
        // entries with i from 0 to 8 and then the tenth.
        for (int i = 0; i + 1 < count; ++i)
            archive.entries.push_back(
                {"Data/asset-" + std::to_string(i) + ".png", AssetLikeBytes(64, static_cast<unsigned>(i))});
        archive.entries.push_back({LastEntry, AssetLikeBytes(100 * 1000, 3)});
        lookupArchives[count] = (folder / ("entries-" + std::to_string(count) + ".zip")).string();
        WriteAll(lookupArchives[count], BuildZip(archive));
    }
}

Fixtures::~Fixtures()
{
    // The overload with an error code reports failure instead of throwing; an exception leaving
    // this destructor would end the process.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

Fixtures& Files()
{
    // The first call pays for writing the base fixtures, so it belongs outside a timed section.
    // The object lives until normal exit, when the folder goes together with the archives later
    // fixtures put in it.
    static Fixtures fixtures;
    return fixtures;
}

// Made only when its case runs, so that the other cases run on the fixtures
// an earlier build of this benchmark has too (bench/compare.sh).
const std::string& StoredArchive()
{
    static const std::string archive = [] {
        // The largest loose file's bytes again, stored: the two differ by the
        // archive's lookup and the CRC. A local extra field puts the data at 4 KiB,
        // at the same offset within a page as the loose file's: the kernel's copy
        // into the buffer can run several times slower for some distances between
        // the two addresses modulo 4 KiB (seen here), which must not differ.
        RawArchive stored;
        // Size and seed match the last file in DiskSizes, so the content is byte for byte the
        // same.
        stored.entries = {{StoredEntry, AssetLikeBytes(DiskSizes[std::size(DiskSizes) - 1], 1), 0}};
        // The entry is the archive's first, so its data follows a 30-byte local header, the name
        // and the extra field's own 4-byte head. StoredEntry has 15 characters, which gives 4096 -
        // 30 - 15 - 4 = 4047 bytes of padding. The sum is unsigned, so a much longer name would
        // wrap around instead of going negative.
        const std::size_t padding = 4096 - 30 - StoredEntry.size() - 4;
        stored.entries[0].localExtra =
            ExtraField(0x6a6a, static_cast<std::uint16_t>(padding), std::string(padding, '\0'));
        const std::string path = (Files().folder / "stored.zip").string();
        WriteAll(path, BuildZip(stored));
        return path;
    }();
    return archive;
}

const HugeFixture& Huge()
{
    static const HugeFixture huge = [] {
        // entrySize comes with the default-made fixture and sets the content's length; it must be
        // read before the content is generated.
        HugeFixture made;
        RawArchive archive;
        archive.entries = {{HugeEntry, AssetLikeBytes(made.entrySize, 4)}};
        // Kept beside the archive so that the same content can be inflated without any lookup or
        // file read.
        made.entryData = Deflate(archive.entries[0].content);
        made.archive = (Files().folder / "huge.zip").string();
        WriteAll(made.archive, BuildZip(archive));
        return made;
    }();
    return huge;
}

bool ReadWithOpenFile(const std::string& archive, const std::string& name)
{
    // The setting outlasts the call: later loader calls that don't set ArchivePath themselves go
    // on using this archive.
    ArchivePath = archive.c_str();
    std::size_t size = 0;
    // OpenFile hands over an array the caller owns, and the char[] form of unique_ptr releases it
    // with delete[].
    const std::unique_ptr<char[]> data(OpenFile(name, size));
    return data != nullptr;
}

bool ReadWithFread(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // The length is the position after seeking to the end; without the seek back to the start, the
    // read below would get nothing.
    std::fseek(file, 0, SEEK_END);
    const auto size = static_cast<std::size_t>(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    // The extra byte takes the terminating zero written at data[size], which stays in range for an
    // empty file too.
    const std::unique_ptr<char[]> data(new char[size + 1]);
    const bool whole = std::fread(data.get(), 1, size, file) == size;
    data[size] = 0;
    std::fclose(file);
    return whole;
}

bool ReadWithStockMinizip(const std::string& archive, const std::string& name)
{
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip)
        return false;
    unz_file_info64 info;
    // The order matters: an entry has to be located before it can be opened, and && stops at the
    // first failure. The 2 asks minizip to ignore case when it compares names.
    bool whole = unzLocateFile(zip, name.c_str(), 2) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK &&
                 unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (whole)
    {
        const std::unique_ptr<char[]> data(new char[info.uncompressed_size + 1]);
        // minizip takes the length as unsigned and returns the count as int, so the entry has to
        // be smaller than 2 GiB for the comparison to hold.
        whole = unzReadCurrentFile(zip, data.get(), static_cast<unsigned>(info.uncompressed_size)) ==
                static_cast<int>(info.uncompressed_size);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return whole;
}

bool OpenWithStockMinizip(const std::string& archive)
{
    unzFile zip = unzOpen64(archive.c_str());
    // Times opening alone. A null handle gives false without reaching unzClose; otherwise closing
    // is part of both the work and the result.
    return zip && unzClose(zip) == UNZ_OK;
}

bool InflateWithZlib(const std::string& deflated, std::size_t size)
{
    const std::unique_ptr<char[]> data(new char[size + 1]);
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header or checksum, the form in which
    // ZIP keeps method 8 data.
    inflateInit2(&stream, -MAX_WBITS);
    // zlib's input pointer isn't const by default, though inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(data.get());
    stream.avail_out = static_cast<uInt>(size);
    // The whole input and the full output room are given at once, so one call has to finish. A
    // stream that would inflate to more than size bytes does not reach Z_STREAM_END and counts as
    // failed.
    const bool whole = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&stream);
    // Reading an entry from an archive includes a CRC check, so the bare inflate pays for one too.
    // The volatile variable keeps the compiler from dropping a result nobody uses.
    volatile uLong crc = crc32_z(0, reinterpret_cast<Bytef*>(data.get()), size);
    static_cast<void>(crc);
    return whole;
}

PhysFsMounts::PhysFsMounts()
{
    PHYSFS_init(nullptr);
    // The archives share entry names, LastEntry among them, so each gets a mount point named after
    // its count; under a common one, the first mounted would hide the others.
    for (int count : EntryCounts)
        PHYSFS_mount(Files().lookupArchives.at(count).c_str(), ("/" + std::to_string(count)).c_str(), 1);
}

PhysFsMounts::~PhysFsMounts()
{
    // Shutting PhysicsFS down drops its whole search path, including what the other mounting
    // functions here added, so their reads must be over by now.
    PHYSFS_deinit();
}

bool PhysFsMounts::Read(int entryCount, const std::string& name) const
{
    // For example, Read(10, "Data/a.png") opens "/10/Data/a.png", which matches the mount points
    // made in the constructor.
    return ReadWithPhysFs("/" + std::to_string(entryCount) + "/" + name);
}

namespace
{
std::string WriteArchive(const std::string& file, const std::vector<std::pair<std::string, std::size_t>>& entries,
                         unsigned seed)
{
    RawArchive archive;
    // The seed goes up by one per entry, so with a seed of 10 the first three entries are
    // generated from 10, 11 and 12 and differ in content.
    for (const auto& [name, size] : entries)
        archive.entries.push_back({name, AssetLikeBytes(size, seed++)});
    const std::string path = (Files().folder / file).string();
    WriteAll(path, BuildZip(archive));
    return path;
}

std::string LevelAsset(int i)
{
    return "Data/level/asset-" + std::to_string(i) + ".png";
}
} // namespace

const SearchPathFixture& SearchPathFiles()
{
    static const SearchPathFixture made = [] {
        SearchPathFixture files;
        std::vector<std::pair<std::string, std::size_t>> base, patch;
        for (int i = 0; i < 3000; ++i)
            base.push_back({LevelAsset(i), 2000});
        // Replaces every twentieth base asset: 0, 20, 40 up to 2980.
        for (int i = 0; i < 150; ++i)
            patch.push_back({LevelAsset(i * 20), 2000});
        // Names that the base lacks. They make the patch larger but are not among the level's
        // names.
        for (int i = 0; i < 150; ++i)
            patch.push_back({"Data/level/new-" + std::to_string(i) + ".png", 2000});
        // Alternates between the two archives. An even i takes patch[i / 2], one of the 150
        // replacements: i = 2 gives asset-20. An odd i gives a multiple of 10 that isn't a
        // multiple of 20, such as asset-30 for i = 3, which only the base has. So 150 names are
        // served by each.
        for (int i = 0; i < 300; ++i)
            files.levelNames.push_back(i % 2 ? LevelAsset(i * 10) : patch[static_cast<std::size_t>(i / 2)].first);
        files.levelBase = WriteArchive("level-base.zip", base, 10);
        files.levelPatch = WriteArchive("level-patch.zip", patch, 20);

        std::vector<std::pair<std::string, std::size_t>> big;
        // These 9999 entries and the served one make 10000. The first thousand go under
        // Data/listed, and that is the number both listing contenders check for.
        for (int i = 0; i < 9999; ++i)
            big.push_back({(i < 1000 ? "Data/listed/name-" : "Data/other/asset-") + std::to_string(i) + ".png", 64});
        // Placed at the end of the base and absent from the patches, so a lookup gets past every
        // mounted patch before it is served.
        files.served = LastEntry;
        big.push_back({files.served, 100 * 1000});
        files.base = WriteArchive("base-10000.zip", big, 30);
        files.listed = "Data/listed";
        for (int p = 0; p < 10; ++p)
        {
            std::vector<std::pair<std::string, std::size_t>> entries;
            // Each patch has a folder of its own, so patches hide neither one another's entries
            // nor the base's.
            for (int i = 0; i < 300; ++i)
                entries.push_back({"Data/patch-" + std::to_string(p) + "/asset-" + std::to_string(i) + ".png", 2000});
            files.patches.push_back(WriteArchive("patch-" + std::to_string(p) + ".zip", entries, 40));
        }
        return files;
    }();
    return made;
}

const FolderFixture& FolderFiles()
{
    static const FolderFixture made = [] {
        FolderFixture files;
        files.folder = (Files().folder / "mod-folder").string();
        std::vector<std::pair<std::string, std::size_t>> base;
        for (int i = 0; i < 300; ++i)
        {
            // The folder number is the last digit of i, so Asset-123 lies in Mod-3; the names
            // picked below rely on it.
            const std::string name = "Data/Mod-" + std::to_string(i % 10) + "/Asset-" + std::to_string(i) + ".png";
            fs::create_directories(fs::path(files.folder + "/" + name).parent_path());
            WriteAll(files.folder + "/" + name, AssetLikeBytes(2000, static_cast<unsigned>(i)));
            // The base archive gets the same names as the folder, so a name found in the folder
            // has a counterpart beneath it.
            base.push_back({name, 2000});
        }
        // In the archive but not on disk: asking for it makes the lookup miss in the folder and go
        // on to the base.
        base.push_back({"Data/Mod-3/Only-In-Base.png", 2000});
        files.base = WriteArchive("folder-base.zip", base, 50);
        files.spelled = "Data/Mod-3/Asset-123.png";
        // No file is spelled this way, so on a case-sensitive file system opening this exact path
        // in the folder fails, and finding the asset takes a comparison that ignores case.
        files.otherCase = "data/mod-3/asset-123.png";
        files.missing = "Data/Mod-3/Only-In-Base.png";
        return files;
    }();
    return made;
}

void MountFolder(const FolderFixture& files)
{
    ArchivePath = files.base.c_str();
    // The mount stays until UnmountFolder is called with the same fixture; reads made in between
    // see the folder.
    Mount(files.folder);
}

void UnmountFolder(const FolderFixture& files)
{
    Unmount(files.folder);
}

bool ReadThroughFolder(const FolderFixture& files, const std::string& name)
{
    ArchivePath = files.base.c_str();
    std::size_t size = 0;
    const std::unique_ptr<char[]> data(OpenFile(name, size));
    // Everything in this fixture, on disk and in the base, is 2000 bytes long, so one check fits
    // every name. It doesn't tell which of the two served the asset.
    return data != nullptr && size == 2000;
}

bool LoadLevelWithLoader(const SearchPathFixture& files)
{
    ArchivePath = files.levelBase.c_str();
    // Mounting and unmounting belong to the measured work, as they do in the PhysicsFS
    // counterpart.
    if (!Mount(files.levelPatch))
        return false;
    bool whole = true;
    for (const std::string& name : files.levelNames)
    {
        std::size_t size = 0;
        const std::unique_ptr<char[]> data(OpenFile(name, size));
        // A failed asset is remembered instead of returning at once, so that the unmount below is
        // still reached.
        whole = whole && data;
    }
    // Unmount stands on the left of && so that it runs even when an asset failed; otherwise the
    // patch would stay mounted for the next case.
    return Unmount(files.levelPatch) && whole;
}

bool LoadLevelWithPhysFs(const SearchPathFixture& files)
{
    // The last argument is where the archive goes in the search path: 1 appends, 0 puts it in
    // front. The patch is therefore searched before the base although it is mounted second.
    if (!PHYSFS_mount(files.levelBase.c_str(), "/level", 1) || !PHYSFS_mount(files.levelPatch.c_str(), "/level", 0))
        return false;
    bool whole = true;
    // The read comes before && whole, so the remaining files are still read after one has failed.
    for (const std::string& name : files.levelNames)
        whole = ReadWithPhysFs("/level/" + name) && whole;
    return PHYSFS_unmount(files.levelPatch.c_str()) && PHYSFS_unmount(files.levelBase.c_str()) && whole;
}

void MountPatches(const SearchPathFixture& files, int patches)
{
    ArchivePath = files.base.c_str();
    // patches may be at most the ten archives the fixture holds, and UnmountPatches has to be
    // given the same number.
    for (int p = 0; p < patches; ++p)
        Mount(files.patches[static_cast<std::size_t>(p)]);
}

void UnmountPatches(const SearchPathFixture& files, int patches)
{
    for (int p = 0; p < patches; ++p)
        Unmount(files.patches[static_cast<std::size_t>(p)]);
}

void MountPatchesInPhysFs(const SearchPathFixture& files, int patches)
{
    // The base is appended and each patch goes in front of those before it, so the last one
    // mounted is searched first: with three patches the order is 2, 1, 0, base.
    PHYSFS_mount(files.base.c_str(), "/under", 1);
    for (int p = 0; p < patches; ++p)
        PHYSFS_mount(files.patches[static_cast<std::size_t>(p)].c_str(), "/under", 0);
}

void UnmountPatchesInPhysFs(const SearchPathFixture& files, int patches)
{
    // Takes the same number as was mounted, since the paths are worked out from it again and not
    // remembered.
    for (int p = 0; p < patches; ++p)
        PHYSFS_unmount(files.patches[static_cast<std::size_t>(p)].c_str());
    PHYSFS_unmount(files.base.c_str());
}

bool ReadServedWithLoader(const SearchPathFixture& files)
{
    // Uses the ArchivePath and mounts that MountPatches left in place, so that the timing covers
    // the lookup and the read but not the mounting.
    std::size_t size = 0;
    const std::unique_ptr<char[]> data(OpenFile(files.served, size));
    return data != nullptr;
}

bool ReadServedWithPhysFs(const SearchPathFixture& files)
{
    return ReadWithPhysFs("/under/" + files.served);
}

bool ListWithLoader(const SearchPathFixture& files)
{
    ArchivePath = files.base.c_str();
    return ListAssets(files.listed).size() == 1000;
}

// A copy of the base: PhysicsFS mounts an archive at one place only.
void MountListedInPhysFs(const SearchPathFixture& files)
{
    const std::string copy = files.base + ".listed.zip";
    // Overwriting lets the function be called again when an earlier copy is still there.
    fs::copy_file(files.base, copy, fs::copy_options::overwrite_existing);
    PHYSFS_mount(copy.c_str(), "/list", 1);
}

bool ListWithPhysFs(const SearchPathFixture& files)
{
    char** names = PHYSFS_enumerateFiles(("/list/" + files.listed).c_str());
    std::size_t count = 0;
    // The list ends with a null pointer, and the names check covers a failed call that returned no
    // list at all.
    for (char** name = names; name && *name; ++name)
        ++count;
    PHYSFS_freeList(names);
    return count == 1000;
}

namespace
{
// An archive written by pack's own writer: `count` small stored entries, a
// thousand to a folder, the last one LastEntry, deflated, unless `last` is
// false.
std::string WritePacked(const std::string& file, int count, const std::string& folder, bool index, bool last = true)
{
    // Returns this path with the file finished and closed, ready to be mounted or read.
    const std::string path = (Files().folder / file).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ZipArchiveWriter writer(out);
    // Leaves one place for LastEntry when it is wanted: a count of 300 gives 299 small entries and
    // the last one, or 300 small ones when last is false.
    for (int i = 0; i + (last ? 1 : 0) < count; ++i)
    {
        PackedEntry entry;
        // A thousand to a folder, as a game's assets are spread.
        entry.name = folder + "/" + std::to_string(i / 1000) + "/asset-" + std::to_string(i) + ".png";
        entry.data = AssetLikeBytes(16, static_cast<unsigned>(i));
        // Size and CRC-32 describe the uncompressed content. These entries are stored, so that is
        // the data itself.
        entry.size = entry.data.size();
        entry.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        writer.Add(entry);
    }
    if (last)
    {
        PackedEntry entry;
        entry.name = LastEntry;
        const std::string content = AssetLikeBytes(100 * 1000, 3);
        entry.method = 8;
        entry.size = content.size();
        // Taken from the content before compression, as ZIP requires; data gets the deflated bytes
        // only afterwards.
        entry.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        entry.data = Deflate(content, 6);
        writer.Add(entry);
    }
    // Has to come before fclose, because the writer still writes its closing parts to this stream.
    writer.Finish(index);
    std::fclose(out);
    return path;
}
} // namespace

const IndexFixture& IndexFiles()
{
    static const IndexFixture made = [] {
        IndexFixture files;
        for (int count : IndexedCounts)
            files.packed[count] = WritePacked("packed-" + std::to_string(count) + ".zip", count, "Data", true);
        // Without an index, so that finding an entry means going through the directory; a
        // counterpart to the indexed archives.
        files.scanned = WritePacked("scanned-100000.zip", 100000, "Data", false);
        // Same length, seed and compression level as WritePacked gives LastEntry, so the bare
        // inflaters work on the very data the archive readers decode.
        const std::string content = AssetLikeBytes(100 * 1000, 3);
        files.lastDeflated = Deflate(content, 6);
        files.lastSize = content.size();
        files.base = WritePacked("packed-base.zip", 10000, "Data", true);
        // These are written without LastEntry, so that it is found in the base whichever patches
        // lie above it.
        for (int p = 0; p < 10; ++p)
            files.patches.push_back(WritePacked("packed-patch-" + std::to_string(p) + ".zip", 300,
                                                "Data/patch-" + std::to_string(p), true, false));
        return files;
    }();
    return made;
}

bool MissWithLoader(const std::string& archive)
{
    ArchivePath = archive.c_str();
    // Not finding the asset is the success here, since MissedEntry isn't in the archive.
    return !FindAsset(MissedEntry);
}

namespace
{
std::uint64_t LittleAt(std::string_view bytes, std::size_t at, int size)
{
    // Goes from the highest byte down, shifting what it has by eight each time: the bytes 50 4b 01
    // 02 give 0x02014b50. The cast to unsigned char stops a byte of 0x80 or more from being
    // sign-extended over the rest. The caller makes sure that at + size lies within bytes and that
    // size is at most 8.
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A central header with no extra field or comment, only its signature and
// name filled in: a lookup through an index reads no more before it compares
// the name.
std::string PlantedHeader(const std::string& name)
{
    // The pieces add up to the fixed part of a central header, 4 + 24 + 2 + 16 = 46 bytes, which
    // puts the name length at offset 28 and the name at 46.
    std::string header;
    PutLittle(header, 0x02014b50, 4);
    header.append(24, '\0'); // versions, flags, method, time, date, CRC-32, sizes
    PutLittle(header, name.size(), 2);
    header.append(16, '\0'); // extra field and comment lengths, disk, attributes, local offset
    return header + name;
}

// `plain` (BuildZip's: a classic end record, no comment) with an index of
// `entries` before its directory of `count` entries, its trailer describing
// the archive as it then is.
std::string WithIndexOf(const std::string& plain, const std::vector<LookupIndexEntry>& entries, std::uint64_t count)
{
    // A classic end record without a comment is the last 22 bytes, and its field at offset 16
    // holds where the directory starts.
    const auto directoryAt = static_cast<std::size_t>(LittleAt(plain, plain.size() - 22 + 16, 4));
    const std::size_t directorySize = plain.size() - 22 - directoryAt;
    // The size is needed before the index can be made, because the index records the directory's
    // offset and the archive's length, and inserting it changes both.
    const std::uint64_t indexSize = LookupIndexSize(entries);
    // The directory moves back by the length of the index. Entry positions count from the
    // directory's start, so they stay right, and so do the local headers, which lie before the
    // insertion.
    const std::uint64_t offset = directoryAt + indexSize;
    return plain.substr(0, directoryAt) + LookupIndex(entries, offset, directorySize, count, plain.size() + indexSize) +
           plain.substr(directoryAt, directorySize) +
           EndRecord(static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(directorySize),
                     static_cast<std::uint32_t>(offset), "");
}
} // namespace

const ForgedIndexFixture& ForgedIndexFiles()
{
    static const ForgedIndexFixture made = [] {
        constexpr int SmallEntries = 1000;
        constexpr std::size_t Forged = 1024; // more in one bucket, and a lookup scans at once
        constexpr std::uint16_t LongField = 65535;
        RawArchive raw;
        for (int i = 0; i < SmallEntries; ++i)
            raw.entries.push_back(
                {"Data/asset-" + std::to_string(i) + ".png", AssetLikeBytes(64, static_cast<unsigned>(i))});
        std::string comment;
        std::vector<std::size_t> planted; // in the comment
        for (std::size_t i = 0; i < Forged; ++i)
        {
            planted.push_back(comment.size());
            comment += PlantedHeader("Data/p" + std::to_string(i) + ".png");
        }
        // Only pads. The 1024 headers take 1024 * 46 bytes plus 13226 for their names, 60330
        // together, so reaching 65535 cuts none of them off. Longer names or more headers would
        // have to stay within that limit.
        comment.resize(LongField, 'c');
        RawEntry& longRecord = raw.entries.emplace_back("Data/long-record.bin", AssetLikeBytes(64, SmallEntries));
        // The extra field's id and length take 4 bytes, so 65531 bytes of content fill it to the
        // 65535 a 16-bit length can express.
        longRecord.extra = ExtraField(0x7777, LongField - 4, std::string(LongField - 4, 'e'));
        longRecord.comment = comment;
        const std::string plain = BuildZip(raw);

        // The directory's entries as pack indexes them, in its order.
        const auto directoryAt = static_cast<std::size_t>(LittleAt(plain, plain.size() - 22 + 16, 4));
        const std::string_view directory = std::string_view(plain).substr(directoryAt, plain.size() - 22 - directoryAt);
        std::vector<LookupIndexEntry> honest;
        // Steps from record to record: 46 fixed bytes, then the name, extra field and comment,
        // whose lengths stand at offsets 28, 30 and 32. The condition makes sure the fixed part is
        // there before those lengths are read.
        for (std::size_t at = 0; at + 46 <= directory.size();)
        {
            const auto nameLength = static_cast<std::size_t>(LittleAt(directory, at + 28, 2));
            honest.push_back({directory.substr(at + 46, nameLength), at, honest.size()});
            at += 46 + nameLength + LittleAt(directory, at + 30, 2) + LittleAt(directory, at + 32, 2);
        }
        const LookupIndexEntry last = honest.back();
        // The comment comes after the long record's fixed part, name and full-length extra field.
        // Adding planted[i] gives the position of a planted header, counted from the start of the
        // directory like the honest positions.
        const std::uint64_t commentAt = last.position + 46 + last.storedName.size() + LongField;
        std::vector<LookupIndexEntry> onePosition = honest, atPlanted = honest;
        for (std::size_t i = 0; i < Forged; ++i)
        {
            // All 1024 carry the same name, so they land in the same bucket, and all lead to the
            // one long record, whose name isn't MissedEntry.
            onePosition.push_back({MissedEntry, last.position, last.index});
            // The same bucket again, but each entry leads to a different header inside the
            // comment. Their indexes continue after the real entries, while the count passed to
            // WithIndexOf stays that of the real ones.
            atPlanted.push_back({MissedEntry, commentAt + planted[i], honest.size() + i});
        }

        ForgedIndexFixture files;
        const auto write = [](const std::string& file, const std::string& bytes) {
            const std::string path = (Files().folder / file).string();
            WriteAll(path, bytes);
            return path;
        };
        // The four files come from the same plain archive and differ only in the index: none, the
        // regular one, and the two forged ones.
        files.scanned = write("forged-scanned.zip", plain);
        files.honest = write("forged-honest.zip", WithLookupIndex(plain));
        files.onePosition = write("forged-one-position.zip", WithIndexOf(plain, onePosition, honest.size()));
        files.planted = write("forged-planted.zip", WithIndexOf(plain, atPlanted, honest.size()));
        return files;
    }();
    return made;
}

bool ForgedBucketRead(const ForgedIndexFixture& files)
{
    ArchivePath = files.onePosition.c_str();
    const LookupReport report = ExplainLookup(MissedEntry);
    // Holds when the asset was missed and the last place searched used its index. Had the loader
    // fallen back to a scan, the case would be timing something else, and this shows it.
    return !report.served && !report.places.empty() && report.places.back().indexUsed;
}

void MountIndexedInPhysFs(const IndexFixture& files)
{
    // Larger archives are skipped, so ReadPackedWithPhysFs works only for counts up to
    // PhysFsMostEntries.
    for (const auto& [count, path] : files.packed)
        if (count <= PhysFsMostEntries)
            PHYSFS_mount(path.c_str(), ("/packed-" + std::to_string(count)).c_str(), 1);
    PHYSFS_mount(files.base.c_str(), "/patched", 1);
    for (const std::string& patch : files.patches)
        PHYSFS_mount(patch.c_str(), "/patched", 0);
}

bool ReadPackedWithPhysFs(int entryCount)
{
    return ReadWithPhysFs("/packed-" + std::to_string(entryCount) + "/" + LastEntry);
}

bool ReadPatchedWithPhysFs()
{
    // Needs MountIndexedInPhysFs first. The patches come before the base in the search path but
    // don't have this entry.
    return ReadWithPhysFs("/patched/" + LastEntry);
}

bool ReadBaseThenOpenPatchEnds(const IndexFixture& files)
{
    // A yardstick for a patched load: the read from the base, plus opening each patch and reading
    // its last 1 KiB, with no lookup in the patches.
    if (!ReadWithOpenFile(files.base, LastEntry))
        return false;
    char end[1024];
    for (const std::string& patch : files.patches)
    {
        const int fd = ::open(patch.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        // Each step runs only if the one before it succeeded. The size check keeps the offset for
        // pread from going negative on a file shorter than 1 KiB.
        const bool read = fd >= 0 && ::fstat(fd, &status) == 0 && status.st_size >= static_cast<off_t>(sizeof end) &&
                          ::pread(fd, end, sizeof end, status.st_size - static_cast<off_t>(sizeof end)) ==
                              static_cast<ssize_t>(sizeof end);
        // Closed before the result is looked at, so the early return doesn't leak the descriptor.
        if (fd >= 0)
            ::close(fd);
        if (!read)
            return false;
    }
    return true;
}

bool InflateLastWithLibdeflate(const IndexFixture& files)
{
    const std::unique_ptr<char[]> data(new char[files.lastSize + 1]);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::size_t produced = 0;
    // With a pointer for the produced size, libdeflate also accepts a stream that ends early, so
    // the size is compared separately below.
    const bool whole = libdeflate_deflate_decompress(decompressor, files.lastDeflated.data(), files.lastDeflated.size(),
                                                     data.get(), files.lastSize, &produced) == LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(decompressor);
    volatile std::uint32_t crc = libdeflate_crc32(0, data.get(), files.lastSize);
    static_cast<void>(crc);
    return whole && produced == files.lastSize;
}

#ifdef ASSET_BENCH_ISAL
bool InflateLastWithIsal(const IndexFixture& files)
{
    const std::unique_ptr<char[]> data(new char[files.lastSize + 1]);
    // On the heap because the state contains its own output window and tables, which makes it
    // large for a stack.
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(files.lastDeflated.data()));
    state->avail_in = static_cast<std::uint32_t>(files.lastDeflated.size());
    state->next_out = reinterpret_cast<std::uint8_t*>(data.get());
    state->avail_out = static_cast<std::uint32_t>(files.lastSize);
    state->crc_flag = ISAL_GZIP_NO_HDR; // the CRC-32 of what it inflates
    // The stateless call has to inflate everything in one go into the buffer it was given;
    // total_out then shows whether the stream was as long as expected.
    return isal_inflate_stateless(state.get()) == ISAL_DECOMP_OK && state->total_out == files.lastSize;
}
#endif

namespace
{
// unique_ptr doesn't call its deleter for a null pointer, so this one and those below need no
// check of their own.
struct FileClose
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CompressorFree
{
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
struct PhysFsClose
{
    void operator()(PHYSFS_File* file) const { PHYSFS_close(file); }
};

// The CRC-32 the loader checks entries with: ISA-L's where the build found
// it, libdeflate's otherwise.
std::uint32_t LoaderCrc32(const char* data, std::size_t size)
{
#ifdef ASSET_BENCH_ISAL
    // Both branches compute the CRC-32 that ZIP uses, so entries can be checked against CRCs
    // computed with either library.
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data), size);
#else
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data, size));
#endif
}

// Threads that are joined however the scope is left.
class JoinedThreads
{
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads()
    {
        // Destroying a thread that is still joinable ends the process, so each has to be joined
        // before the vector goes.
        for (std::thread& thread : m_threads)
            thread.join();
    }

    template <class Work> void Start(Work work) { m_threads.emplace_back(std::move(work)); }

private:
    std::vector<std::thread> m_threads;
};

// `load(i)` for every i below `count` on `threads` threads started here,
// thread t taking t, t + threads, ...: the buffer it returns (null when it
// failed) is kept until every thread is done, as a level keeps its assets;
// whether none failed.
template <class Load> bool OnThreads(unsigned threads, std::size_t count, const Load& load)
{
    // Declared outside the inner scope so that it outlives the threads, which write into it. One
    // slot per thread means that no two of them write to the same vector.
    std::vector<std::vector<std::unique_ptr<char[]>>> kept(threads);
    {
        // Leaving this scope joins the threads, so kept is complete when it is read below. threads
        // has to be at least 1: with 0 nothing is loaded, yet the result is true.
        JoinedThreads started;
        for (unsigned t = 0; t < threads; ++t)
            started.Start([&load, &kept, threads, count, t] {
                std::vector<std::unique_ptr<char[]>> mine;
                // Enough for the largest share: 400 assets on 3 threads give 133 + 1 = 134,
                // exactly what thread 0 takes.
                mine.reserve(count / threads + 1);
                // With 3 threads and 8 assets, thread 1 loads 1, 4 and 7. The shares are fixed
                // beforehand, so no counter is shared between threads.
                for (std::size_t i = t; i < count; i += threads)
                    mine.push_back(load(i));
                kept[t] = std::move(mine);
            });
    }
    return std::all_of(kept.begin(), kept.end(), [](const std::vector<std::unique_ptr<char[]>>& mine) {
        return std::all_of(mine.begin(), mine.end(),
                           [](const std::unique_ptr<char[]>& data) { return data != nullptr; });
    });
}
} // namespace

namespace
{
// The level's 400 assets, the ones not stored compressed as pack compresses
// them in `method` (8 or 93), written by pack's writer with its index.
ThreadedLevelFixture MakeLevel(const std::string& file, std::uint16_t method)
{
    constexpr int Assets = 400;
    constexpr std::size_t AssetSize = 100 * 1000;
    constexpr int PackLevel = 6;     // asset-tool pack's
    constexpr int PackZstdLevel = 9; // asset-tool pack --method zstd's
    ThreadedLevelFixture files;
    files.archive = (Files().folder / file).string();
    // Declared before the writer, so the file is still open for as long as the writer exists.
    const std::unique_ptr<std::FILE, FileClose> out(std::fopen(files.archive.c_str(), "wb"));
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(PackLevel));
    if (!out || !compressor)
        throw std::runtime_error("cannot write " + files.archive);
    ZipArchiveWriter writer(out.get());
    for (int i = 0; i < Assets; ++i)
    {
        // Every fourth asset stays uncompressed: 100 of the 400.
        const bool stored = i % 4 == 0;
        PackedEntry entry;
        entry.name = "Data/level/threads/asset-" + std::to_string(i) + (stored ? ".png" : ".bin");
        std::string bytes = AssetLikeBytes(AssetSize, 1000 + static_cast<unsigned>(i));
        entry.size = bytes.size();
        // Has to be computed before bytes is moved into the entry on the next line.
        entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
        entry.data = std::move(bytes);
        if (!stored)
        {
            std::string packed;
            if (method == 8)
            {
                // First made as large as the output can possibly get, then cut to the length the
                // compressor returns. A return of 0 leaves packed empty, which the check below
                // rejects.
                packed.resize(libdeflate_deflate_compress_bound(compressor.get(), entry.data.size()));
                packed.resize(libdeflate_deflate_compress(compressor.get(), entry.data.data(), entry.data.size(),
                                                          &packed[0], packed.size()));
            }
            else
                packed = Zstd(entry.data, PackZstdLevel);
            // As pack compresses: kept only when it saves a 32nd.
            if (packed.empty() || packed.size() > entry.data.size() - entry.data.size() / 32)
                throw std::runtime_error("a level asset does not compress");
            // Gets here with at most 100000 - 3125 = 96875 bytes. Throwing otherwise keeps the mix
            // at 300 compressed entries, where quietly storing one would change what is measured.
            entry.method = method;
            entry.data = std::move(packed);
        }
        writer.Add(entry);
        files.names.push_back(entry.name);
        // Names and entries are filled in step, so index i means the same asset in both; the
        // loaders' results are checked by that index.
        files.entries.push_back({static_cast<std::size_t>(entry.size), entry.crc, entry.method, entry.data});
    }
    writer.Finish(true);
    return files;
}

struct DecompressContextFree
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The entry decoded whole from memory with fresh state into `data`, its CRC
// checked; false when anything is wrong.
bool DecodeEntryInto(const LevelEntry& entry, char* data)
{
    // data must have room for entry.size bytes; the decoders below are limited to that.
    const auto* in = reinterpret_cast<const std::uint8_t*>(entry.packed.data());
    auto* out = reinterpret_cast<std::uint8_t*>(data);
    std::size_t produced = 0;
    bool decoded = false;
    switch (entry.method)
    {
    case 0:
        // A stored entry has equal packed and unpacked sizes. The copy takes the smaller of the
        // two, so a mismatch overruns neither buffer and is then rejected through decoded.
        decoded = entry.packed.size() == entry.size;
        std::memcpy(data, entry.packed.data(), std::min(entry.size, entry.packed.size()));
        produced = entry.size;
        break;
    case 8: {
        // A decompressor per entry, as the loader allocates one per inflate.
        const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
        decoded = decompressor && libdeflate_deflate_decompress(decompressor.get(), in, entry.packed.size(), out,
                                                                entry.size, &produced) == LIBDEFLATE_SUCCESS;
        break;
    }
    case 12: {
        // Goes in as the room in the buffer and comes back as the number of bytes written.
        auto length = static_cast<unsigned>(entry.size);
        decoded = BZ2_bzBuffToBuffDecompress(data, &length, const_cast<char*>(entry.packed.data()),
                                             static_cast<unsigned>(entry.packed.size()), 0, 0) == BZ_OK;
        produced = length;
        break;
    }
    case 14: {
        // ZIP's 4-byte header, then the properties and raw LZMA1.
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The stream starts after 4 + 5 = 9 bytes, so anything shorter has no properties to read.
        // On success liblzma allocates the options, with malloc since no allocator is given, hence
        // the release through std::free.
        if (entry.packed.size() < 9 || lzma_properties_decode(&filters[0], nullptr, in + 4, 5) != LZMA_OK)
            return false;
        const std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(
            static_cast<lzma_options_lzma*>(filters[0].options), std::free);
        // The raw stream doesn't carry its own length, so the decoder is told the entry's size,
        // split into two 32-bit halves. An end marker is allowed as well, as ZIP permits one.
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(entry.size);
        options->ext_size_high = static_cast<std::uint32_t>(std::uint64_t{entry.size} >> 32);
        std::size_t inPosition = 9;
        decoded = lzma_raw_buffer_decode(filters, nullptr, in, &inPosition, entry.packed.size(), out, &produced,
                                         entry.size) == LZMA_OK;
        break;
    }
    case 93: {
        const std::unique_ptr<ZSTD_DCtx, DecompressContextFree> context(ZSTD_createDCtx());
        // The return value is either the size or an error code, so it has to pass ZSTD_isError
        // before it means a length.
        produced = ZSTD_decompressDCtx(context.get(), out, entry.size, in, entry.packed.size());
        decoded = context && !ZSTD_isError(produced);
        break;
    }
    case 95: {
        // The largest value amounts to no limit on the decoder's memory.
        std::uint64_t memoryLimit = UINT64_MAX;
        std::size_t inPosition = 0;
        decoded = lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, in, &inPosition, entry.packed.size(), out,
                                            &produced, entry.size) == LZMA_OK;
        break;
    }
    default: return false;
    }
    // The size is compared first, so the CRC is computed only over bytes the decoder has really
    // written.
    return decoded && produced == entry.size && LoaderCrc32(data, entry.size) == entry.crc;
}

std::unique_ptr<char[]> DecodeEntry(const LevelEntry& entry)
{
    std::unique_ptr<char[]> data(new char[entry.size + 1]);
    // On failure the buffer is freed here and the caller gets null, which OnThreads counts as a
    // failed load.
    return DecodeEntryInto(entry, data.get()) ? std::move(data) : nullptr;
}
} // namespace

const ThreadedLevelFixture& ThreadedLevelFiles()
{
    static const ThreadedLevelFixture made = MakeLevel("level-threads.zip", 8);
    return made;
}

const ThreadedLevelFixture& ZstdLevelFiles()
{
    static const ThreadedLevelFixture made = MakeLevel("level-zstd.zip", 93);
    return made;
}

const MethodFixture& MethodFiles()
{
    static const MethodFixture made = [] {
        MethodFixture files;
        files.archive = (Files().folder / "methods.zip").string();
        // The same content for all methods, so the cases differ in the decoder and in how much
        // packed data it reads.
        const std::string bytes = AssetLikeBytes(100 * 1000, 77);
        const std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
        // Each at the settings its writers use by default: pack's deflate and
        // Zstandard, bzip2's and xz's own, Python's LZMA (preset 6).
        const struct
        {
            const char* name;
            std::uint16_t method;
            std::string packed;
        } methods[] = {
            {"deflate", 8, Deflate(bytes, 6)}, {"bzip2", 12, Bzip2(bytes)},
            {"LZMA", 14, Lzma(bytes)},         {"xz", 95, Xz(bytes)},
            {"Zstandard", 93, Zstd(bytes, 9)},
        };
        const std::unique_ptr<std::FILE, FileClose> out(std::fopen(files.archive.c_str(), "wb"));
        if (!out)
            throw std::runtime_error("cannot write " + files.archive);
        ZipArchiveWriter writer(out.get());
        for (const auto& method : methods)
        {
            PackedEntry entry;
            entry.name = std::string("Data/methods/") + method.name + ".bin";
            entry.size = bytes.size();
            entry.crc = crc;
            entry.method = method.method;
            entry.data = method.packed;
            writer.Add(entry);
            // The entry's data is the last thing Add writes, so its start is the total less its
            // length: with 1000 bytes written and 900 of data, offset 100. DecodeFromFile reads
            // from there without any lookup.
            files.dataOffsets.push_back(writer.BytesWritten() - entry.data.size());
            files.methods.push_back(method.name);
            files.names.push_back(entry.name);
            files.entries.push_back({bytes.size(), crc, method.method, method.packed});
        }
        writer.Finish(true);
        return files;
    }();
    return made;
}

bool DecodeIntoFromMemory(const LevelEntry& entry, char* data)
{
    // Decodes into the caller's buffer, which needs entry.size bytes, so the timing has no buffer
    // allocation in it, unlike DecodeFromMemory.
    return DecodeEntryInto(entry, data);
}

bool DecodeFromMemory(const LevelEntry& entry)
{
    return DecodeEntry(entry) != nullptr;
}

bool DecodeFromFile(const std::string& archive, std::uint64_t offset, const LevelEntry& entry)
{
    // Copies what describes the entry but not its packed bytes: they start as zeros and are filled
    // from the file.
    LevelEntry read{entry.size, entry.crc, entry.method, std::string(entry.packed.size(), '\0')};
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One call for all the packed bytes; a short read counts as failure, so an offset too near the
    // end of the file is noticed.
    const bool whole = ::pread(fd, read.packed.data(), read.packed.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(read.packed.size());
    ::close(fd);
    return whole && DecodeEntry(read) != nullptr;
}

void UseThreadedLevel(const ThreadedLevelFixture& files)
{
    // Has to be called before the LoadLevelWith functions that use the loader, since they leave
    // ArchivePath alone.
    ArchivePath = files.archive.c_str();
}

bool LoadLevelWithLoadAsset(const ThreadedLevelFixture& files, unsigned threads)
{
    return OnThreads(threads, files.names.size(), [&files](std::size_t i) {
        Asset asset = LoadAsset(files.names[i]);
        // A wrong size is turned into null, the one form of failure OnThreads knows.
        return asset.size == files.entries[i].size ? std::move(asset.bytes) : nullptr;
    });
}

bool LoadLevelWithOpenFile(const ThreadedLevelFixture& files, unsigned threads)
{
    return OnThreads(threads, files.names.size(), [&files](std::size_t i) {
        std::size_t size = 0;
        std::unique_ptr<char[]> data(OpenFile(files.names[i], size));
        // size starts at 0 and the assets are 100000 bytes, so a load that leaves it untouched is
        // reported as failed too.
        return size == files.entries[i].size ? std::move(data) : nullptr;
    });
}

bool LoadLevelWithLoadAssets(const ThreadedLevelFixture& files, unsigned threads)
{
    // Here the loader spreads the work over the threads itself, so OnThreads isn't needed. Results
    // are expected in the order of the names.
    const std::vector<Asset> assets = LoadAssets(files.names, threads);
    if (assets.size() != files.names.size())
        return false;
    for (std::size_t i = 0; i < assets.size(); ++i)
        if (!assets[i] || assets[i].size != files.entries[i].size)
            return false;
    return true;
}

bool LoadLevelWithLoadJob(const ThreadedLevelFixture& files, unsigned threads)
{
    LoadJob job(files.names, threads);
    // Takes everything at once, so that the job is compared with LoadAssets on the same terms: the
    // time until the last asset is there.
    const std::vector<Asset> assets = job.TakeAll();
    for (std::size_t i = 0; i < assets.size(); ++i)
        if (!assets[i] || assets[i].size != files.entries[i].size)
            return false;
    return assets.size() == files.names.size();
}

ThreadedLevelFixture ReadLevel(const std::string& archive)
{
    ThreadedLevelFixture level;
    level.archive = archive;
    // unzFile is a pointer to void, hence the void type here. The handle is closed when one of the
    // throws below leaves the function too.
    const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive.c_str()), unzClose);
    if (!zip)
        throw std::runtime_error("cannot open " + archive);
    // Stops at the first status that isn't UNZ_OK, which is how minizip reports the end of the
    // list.
    for (int at = unzGoToFirstFile(zip.get()); at == UNZ_OK; at = unzGoToNextFile(zip.get()))
    {
        unz_file_info64 info{};
        // Entry names have to be shorter than this buffer, because minizip ends the name with a
        // zero only when there is room for it.
        char name[512];
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw std::runtime_error("cannot read " + archive);
        int method = 0, level6 = 0;
        LevelEntry entry{static_cast<std::size_t>(info.uncompressed_size), static_cast<std::uint32_t>(info.crc), 0,
                         std::string(static_cast<std::size_t>(info.compressed_size), '\0')};
        // The final 1 asks for raw data: minizip hands out the packed bytes without decoding them,
        // so methods it can't decode can be read as well. The method is returned for
        // DecodeEntryInto to choose its decoder by.
        if (unzOpenCurrentFile2(zip.get(), &method, &level6, 1) != UNZ_OK ||
            unzReadCurrentFile(zip.get(), entry.packed.data(), static_cast<unsigned>(entry.packed.size())) !=
                static_cast<int>(entry.packed.size()))
            throw std::runtime_error(std::string("cannot read ") + name);
        unzCloseCurrentFile(zip.get());
        entry.method = static_cast<std::uint16_t>(method);
        level.names.push_back(name);
        level.entries.push_back(std::move(entry));
    }
    return level;
}

void MountThreadedLevelInPhysFs(const ThreadedLevelFixture& files)
{
    // PhysFsMounts may have initialised PhysicsFS already, and a second PHYSFS_init would fail.
    if (!PHYSFS_isInit())
        PHYSFS_init(nullptr);
    PHYSFS_mount(files.archive.c_str(), "/threaded", 1);
}

bool LoadLevelWithPhysFs(const ThreadedLevelFixture& files, unsigned threads)
{
    return OnThreads(threads, files.names.size(), [&files](std::size_t i) -> std::unique_ptr<char[]> {
        // Each load opens a handle of its own, so the threads share no read position.
        const std::unique_ptr<PHYSFS_File, PhysFsClose> file(PHYSFS_openRead(("/threaded/" + files.names[i]).c_str()));
        if (!file)
            return nullptr;
        const auto size = static_cast<std::size_t>(PHYSFS_fileLength(file.get()));
        if (size != files.entries[i].size)
            return nullptr;
        std::unique_ptr<char[]> data(new char[size + 1]);
        if (PHYSFS_readBytes(file.get(), data.get(), size) != static_cast<PHYSFS_sint64>(size))
            return nullptr;
        return data;
    });
}

bool LoadLevelFromMemory(const ThreadedLevelFixture& files, unsigned threads)
{
    // No archive is opened and nothing is looked up: this is the decoding and allocation that the
    // other ways of loading the level can't avoid.
    return OnThreads(threads, files.entries.size(), [&files](std::size_t i) { return DecodeEntry(files.entries[i]); });
}

bool ReadLooseThenCrc(const std::string& path)
{
    ArchivePath = "";
    std::size_t size = 0;
    const std::unique_ptr<char[]> data(OpenFile(path, size));
    // Comparing the CRC uses its value, so the compiler can't leave the computation out. An empty
    // file has a CRC-32 of 0 and would count as failed.
    return data != nullptr && LoaderCrc32(data.get(), size) != 0;
}
