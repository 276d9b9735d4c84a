#pragma once

#include "FileData.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// \file
/// LoadJob: a list of assets loaded behind a loading screen, with progress,
/// assets handed over as they arrive, and cancel.

namespace assetloader
{
/// One asset a LoadJob has finished with.
struct LoadedAsset
{
    std::size_t index; ///< where its name is in the names given to the job
    Asset asset;       ///< the asset; empty (false) where no place served the name
};

namespace detail
{
class LoadBatch;
}

/// Loads a list of assets in the background: each name exactly as LoadAsset
/// loads it (the same lookup, checks, fall-back, handlers and exclusion by
/// ResourceMutex), on the loader's pool, which every job and LoadAssets share.
/// Names start loading in the order given, up to `threads` at a time; the
/// pool never runs more loads at once than there are cores, however many jobs
/// and LoadAssets calls are under way.
///
/// A loading screen polls it once a frame: Finished() and Total() draw the
/// bar, TakeReady() hands over what has arrived (to make textures while the
/// rest load), TakeAll() the rest at the end, and Cancel() leaves a level half
/// loaded.
///
/// \warning Its members may be called from any thread, but the handlers
/// (SetNotFoundHandler, SetRefusalHandler) are called from the pool's threads.
/// Do not destroy a job, nor call Wait() or TakeAll(), from a handler: the
/// loads it waits for may be waiting for that handler to return.
/// \warning Let a job end before main returns (destroy it, or Wait()): the
/// pool's threads are never joined, and a load still under way at exit (a
/// static job, or exit() called while one loads) may run on the loader's
/// state as it is being destroyed. A process forked after the pool has
/// started has none of its threads: a child that loads (rather than exec()
/// at once) waits for them forever.
class LoadJob
{
public:
    /// Starts loading at once and returns without waiting.
    /// \param names the names to load, as for LoadAsset; a name given twice
    /// is loaded twice.
    /// \param threads the most loads of this job run at once; 0 for one per
    /// core. The pool never runs more loads at once than there are cores.
    explicit LoadJob(std::vector<std::string> names, unsigned threads = 0);

    /// Cancels, then waits for the loads under way to finish; an exception
    /// a load threw and Wait() or TakeAll() has not rethrown is dropped.
    ~LoadJob();

    LoadJob(const LoadJob&) = delete;
    LoadJob& operator=(const LoadJob&) = delete;

    /// \return how many names were given.
    std::size_t Total() const;

    /// \return how many names have finished loading so far, served or missed;
    /// it never goes back, and reaches Total() unless cancelled.
    std::size_t Finished() const;

    /// \return the content bytes of the assets served so far.
    std::uint64_t BytesLoaded() const;

    /// \return whether nothing more will happen: every name has finished, or
    /// the job was cancelled (or a load threw) and the loads under way have
    /// finished.
    bool Done() const;

    /// Hands over one finished name, the first to have finished of those not
    /// yet handed over, without waiting; a missed name comes with an empty
    /// asset, so that every name finished is handed over exactly once,
    /// by TakeReady or TakeAll.
    /// \return the asset and its index, or nothing when none has finished
    /// since the last call.
    std::optional<LoadedAsset> TakeReady();

    /// Starts no load after it and returns at once; the loads under way
    /// finish, and what they load can still be taken. Done() is true once
    /// they have.
    void Cancel();

    /// Waits until Done().
    /// \throws what a load threw (std::bad_alloc), once: the first exception
    /// of the job, which stopped it as Cancel() would.
    void Wait();

    /// Waits until Done(), then hands over every asset not handed over yet.
    /// \return one Asset per name, in the order given; empty for a name
    /// already taken by TakeReady, missed, or not loaded because of Cancel().
    /// \throws as Wait() does; the assets are kept, and a later call hands
    /// them over.
    std::vector<Asset> TakeAll();

private:
    std::shared_ptr<detail::LoadBatch> m_state;
};
} // namespace assetloader
