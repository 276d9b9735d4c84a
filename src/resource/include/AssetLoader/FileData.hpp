#pragma once

#include "Refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// \file
/// Whole assets by name: OpenFile, FileData, LoadAsset and LoadAssets, and the
/// two globals every lookup reads, ArchivePath and ResourceMutex.
///
/// Assets are fetched as raw bytes by name, from the places a lookup tries in
/// order: the working directory under the name as given, then each folder or
/// archive mounted on the search path (SearchPath.hpp), then the ZIP archive at
/// ArchivePath under the normalised name, compared ignoring ASCII case (the
/// first match in the archive's directory). The first place that serves wins. A
/// place that does not serve the name passes the lookup on to the next: the
/// name is missing there, or refused by a check (not a regular file, an entry
/// encrypted, compressed with another method, or corrupted), or its read fails.
/// A place that found the name and refused it is told to the game's refusal
/// handler, if it set one (assetloader::SetRefusalHandler).
/// Every lookup (OpenFile, FileData, LoadAsset, AssetStream, the reports)
/// follows this one order and rule. Nothing is cached between calls: each
/// lookup opens the places it tries afresh, so an archive renamed over the old
/// one is seen at the next call (replace archives by renaming, not by
/// rewriting them in place).
///
/// Which to call from which thread: OpenFile and FileData hold ResourceMutex
/// for the whole call, so they run one at a time (the demo's main thread);
/// LoadAsset and LoadAssets decide under the lock and read after it, so
/// loading threads run side by side. AssetStream::Open holds it for the lookup
/// only.
///
/// ArchivePath, ResourceMutex, OpenFile, NormalizeArchivePath and FileData are
/// global, as the demo calls them; every other public name is in namespace
/// assetloader.

/// The archive to search when a name is not on disk or on the search path;
/// "Data.zip" by default, relative to the working directory, read afresh at
/// every lookup. Null means there is no archive.
/// \warning Set it under ResourceMutex, or before any other thread looks a
/// name up.
extern const char* ArchivePath;

/// Held across the whole of every OpenFile and FileData lookup, and while
/// LoadAsset, AssetStream::Open and the search path's functions decide, so
/// lookups see ArchivePath and the search path whole and their messages never
/// interleave. Constant-initialised: usable from static constructors.
/// \warning Never hold it while calling OpenFile, FileData, LoadAsset or
/// AssetStream::Open on the same thread: std::mutex does not nest. An updater
/// may hold it while it replaces Data.zip, to keep every lookup from deciding
/// meanwhile.
extern std::mutex ResourceMutex;

/// Reads one asset whole, holding ResourceMutex for the whole call.
///
/// The content of `name`, looked up as above, in a new[]-allocated array of
/// size + 1 bytes whose last byte is 0 (so text can be used as a C string); the
/// content length goes to `size`. The caller frees the array with delete[].
/// A truncated, corrupted, encrypted or unsupported entry is never served:
/// no partial bytes are handed out. An archive entry beyond the asset limits
/// (assetloader::AssetLimits) is refused before any of it is read.
/// \param name the asset's name, e.g. "Data/test.png"; bytes, handed to the
/// system unchanged.
/// \param size set to the content's length when a place serves the name.
/// \return the new[] array, or null when no place serves the name: `size` is
/// left as it was.
/// \warning A miss prints the one line "Can't open file: <name>" on standard
/// output, once (or passes the name to the handler given to
/// assetloader::SetNotFoundHandler). Each place that found the name and
/// refused it goes to the handler given to assetloader::SetRefusalHandler,
/// once the lock is released, before OpenFile returns. Safe to call from any
/// thread; calls run one at a time.
/// \throws std::bad_alloc when memory runs out.
char* OpenFile(const std::string& name, std::size_t& size);

/// The archive entry name for a file name: every backslash becomes a slash, and
/// each "/.." removes itself and the segment before it (textually, so "a/b/..c"
/// gives "ac"). A "/.." with no segment before it removes everything before it
/// and one slash right after it ("/../x" gives "x"). The result is never longer
/// than the input and contains no "/..".
/// \param name a name as a caller gives it.
/// \return the name every archive and mounted place looks up.
std::string NormalizeArchivePath(const std::string& name);

/// Every public name of the loader but the five global ones; its internals are
/// in assetloader::detail, which no public header declares.
namespace assetloader
{
/// Sends misses to the game instead of standard output: a lookup that no place
/// serves (OpenFile, FileData, LoadAsset, LoadAssets, AssetStream::Open) calls
/// `handler` with the name as the caller gave it, once, in place of the line
/// "Can't open file: <name>", after the refusals of that lookup.
/// FindAsset, ExplainLookup, ListAssets and the reports call no handler.
/// An empty function restores the line.
/// \param handler called with each missed name; empty for the line again.
/// \warning The handler runs on the thread that looked the name up, with
/// ResourceMutex not held, before that lookup returns. This handler and the
/// refusal handler are called one at a time, never concurrently, whatever the
/// thread: a lookup on another thread waits to tell its own until the call
/// returns, so keep it short. It may look names up itself on its thread (a
/// LoadAssets called from it then loads on that thread alone). It must not
/// throw.
void SetNotFoundHandler(std::function<void(const std::string& name)> handler);

/// A place that found the name a lookup asked for and refused it, as the
/// refusal handler is told of it.
struct RefusedAsset
{
    std::string name;       ///< as asked
    std::string place;      ///< as AssetInfo::place: the path as given to Mount, "." or ArchivePath
    std::string storedName; ///< as that place stores it: the entry's name, every byte, or the path in the folder
    Refusal refusal;        ///< the check that refused
    std::uint32_t detail;   ///< the refusal's detail, as DescribeRefusal takes it
};

/// Tells the game of every place that found a name and would not serve it,
/// which a lookup otherwise passes over in silence on its way to the next
/// place (a patch's entry whose CRC fails, while the base serves the name).
///
/// Each lookup by OpenFile, FileData, LoadAsset, LoadAssets or
/// AssetStream::Open calls `handler` once for each such place, in search
/// order, as the lookup goes on (then the not-found handler, if no place
/// serves). Found and refused: an archive entry matched the name and a check
/// of the entry refused it (its local header, encryption, method, sizes, a
/// limit, its data or CRC); or a folder holds something of that name that is
/// not served (a directory, a FIFO, a device or another kind of file, a file
/// that cannot be read or is cut while read, one too large, a link that leads
/// out of the folder). Not there, and not told: no file or entry of the name
/// (NoSuchFile, NoEntry), a name outside the place's prefix, leaving the
/// folder by its text or that no archive can hold (a "." or empty segment, 256
/// bytes or more), a name ending in '/' in an archive, no archive, and an
/// archive that cannot be read (Refusal's archive group, and what keeps the
/// archive file itself from opening). FindAsset, ExplainLookup, ListAssets and
/// the reports call no handler. A stream meets a CRC fault only as it reads
/// (AssetStream::Read returns -1) and has no asset limits: neither is told.
/// An empty function (the default) tells nothing.
/// \param handler called with each refusal; empty for none.
/// \warning The handler runs on the thread that looked the name up, with
/// ResourceMutex not held: OpenFile and FileData tell theirs after the lock is
/// released, before they return; LoadAsset as soon as it has released the lock
/// and before it takes it again. This handler and the not-found handler are
/// called one at a time, never concurrently, whatever the thread, each event
/// once: a lookup on another thread waits to tell its own until the call
/// returns, so keep it short. It may look names up itself on its thread (a
/// LoadAssets called from it then loads on that thread alone). It must not
/// throw.
void SetRefusalHandler(std::function<void(const RefusedAsset&)> handler);

/// One asset's bytes, as LoadAsset gives them: like OpenFile's, `size` + 1
/// bytes whose last is 0, from `new char[]`. Movable, not copyable.
/// \warning With glibc, the loader sets malloc's thresholds process-wide
/// before it allocates its first asset, so that memory a level's assets are
/// freed into is kept for the next level rather than handed back to the
/// system (docs/platforms.md, "Memory between levels", which also says what
/// a game with an allocator of its own can do); not when GLIBC_TUNABLES
/// names a malloc setting.
struct Asset
{
    std::unique_ptr<char[]> bytes; ///< null when no place served the name
    std::size_t size = 0;          ///< the content's length

    /// Whether a place served the name.
    explicit operator bool() const;
};

/// Finds `name` exactly as OpenFile does (the same places in the same order,
/// the same checks and fall-back, the same refusals told, the one line or the
/// not-found handler once per miss), but holds ResourceMutex only while it
/// decides: which place serves and which entry, with the checks of the
/// archive's directory and the entry's central header, and opening what it
/// will read. The checks that read nothing but the opened file (minizip's
/// cross-checks, the local header's), reading, inflating and checking the CRC
/// happen after the lock is released, on the handle it opened, so loads on
/// several threads run side by side (an entry its central header or the asset
/// limits refuse has minizip open the archive under the lock, so that an
/// archive minizip cannot open refuses it by that); a file renamed over or
/// deleted meanwhile is read as it was when opened. When one of them then fails (a local header
/// that disagrees, a CRC that does not match, a read that fails), it takes the
/// lock again and goes on to the next place of the search path it started
/// with. An entry of at least 1 MiB packed in frames is decoded on the
/// loader's pool, this thread taking its share (docs/zip-support.md).
/// \warning A caller holding ResourceMutex keeps every load from deciding, so
/// an updater may replace Data.zip under the lock; but a load that decided
/// before reads the file it opened. OpenFile and FileData keep the lock for
/// the whole lookup.
/// \throws std::bad_alloc when memory runs out.
/// \param name as for OpenFile.
/// \return the asset; empty (false) when no place serves the name.
Asset LoadAsset(const std::string& name);

/// LoadAsset for each name, on the loader's pool of threads (the one LoadJob
/// uses, LoadJob.hpp), at most `threads` at a time, while the calling thread
/// waits; the results in the order of `names`. A name given twice is loaded
/// twice. However many calls and jobs run at once, the pool runs no more
/// loads at once than there are cores.
/// \param names the names to load.
/// \param threads the most loads run at once; 0 for one per core.
/// \return one Asset per name, in the order of `names`; each empty where its
/// name was missed (which prints the one line, as LoadAsset does).
/// \throws what a load throws (std::bad_alloc), once every thread has stopped.
/// \warning The handlers are called from the pool's threads, one call at a
/// time. Called from a handler, it loads on the calling thread alone. Like
/// LoadJob, it waits forever in a child forked after the pool has started
/// (LoadJob.hpp).
std::vector<Asset> LoadAssets(const std::vector<std::string>& names, unsigned threads = 0);

/// How large an archive entry a whole load (OpenFile, FileData, LoadAsset,
/// LoadAssets) takes: an entry's sizes are claims its directory makes, and
/// the loader allocates the claimed size before decoding into it, so a few
/// hundred bytes can ask for gigabytes. An entry beyond either limit is
/// refused from its central header alone, before any of its data (or its
/// local header) is read, and the lookup goes on to the next place.
/// Loose files are not limited: their size is what the file holds, not a
/// claim. AssetStream has neither limit: its memory is bounded by the
/// method's window (AssetStream.hpp), whatever the entry's size.
struct AssetLimits
{
    /// The most a whole load allocates for one entry: one whose recorded size
    /// is above it is refused (Refusal::AboveWholeAssetLimit). 1 GiB by default.
    std::uint64_t wholeAssetBytes = std::uint64_t(1) << 30;
    /// For an entry whose recorded size is above 64 MiB, the most content it
    /// may record per compressed byte: one above it is refused
    /// (Refusal::AboveRatioLimit). 1032 by default, about the most deflate
    /// reaches; bzip2, LZMA, xz and Zstandard reach far more on data as
    /// repetitive as zeros, so an entry of such data above 64 MiB needs the
    /// limit raised (or AssetStream).
    std::uint32_t ratio = 1032;
};

/// Sets the limits every whole load checks from then on, process-wide.
/// \param limits the new limits; AssetLimits{} restores the defaults.
/// \warning Each field is an atomic of its own, read once per entry a load
/// checks: a load running on another thread while they change sees each field
/// either before or after, possibly one of each. Set them before loading
/// starts for a plain answer.
void SetAssetLimits(const AssetLimits& limits);

/// The limits whole loads check now, as SetAssetLimits last set them.
/// \return the limits; the defaults of AssetLimits when never set.
AssetLimits GetAssetLimits();
} // namespace assetloader

/// Owns the bytes of one asset, read whole with OpenFile. Empty means GetData()
/// is null and GetSize() is 0. Not copyable.
/// Not safe to load or release from two threads at once; once loaded, its bytes
/// may be read from any thread.
///
/// \warning sf::Font and sf::Music keep reading the bytes they were opened from:
/// the FileData must outlive them (declare it first). sf::Texture and sf::Image
/// copy what they need while loading.
class FileData
{
public:
    /// An empty object.
    FileData() = default;
    /// Load(name): empty, with the one line printed, when no place serves it.
    explicit FileData(const std::string& name);
    /// Frees the bytes.
    ~FileData();

    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    /// Frees what the object holds, then fetches `name` with OpenFile; the
    /// object stays empty when no place serves the name.
    /// \param name as for OpenFile.
    /// \warning Holds ResourceMutex for the whole lookup, as OpenFile does, and
    /// prints the one line on a miss.
    void Load(const std::string& name);
    /// Frees the bytes; the object is empty after.
    void Release();

    /// \return the content, followed by one 0 byte; null when empty.
    /// \warning Valid until Load, Release or the destructor.
    char* GetData() { return m_data; }
    /// \copydoc GetData()
    const char* GetData() const { return m_data; }
    /// \return the content's length, without the trailing 0; 0 when empty.
    std::size_t GetSize() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};
