#pragma once

#include "FileData.hpp"
#include "pool/Pool.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace assetloader::detail
{
// A list of names loaded on the pool, each by LoadAsset: what LoadJob and
// LoadAssets run. Like Batch's, the fields are guarded by the pool's mutex,
// but for the counters.
class LoadBatch final : public Batch
{
public:
    LoadBatch(std::vector<std::string> names, unsigned threads);

    const std::vector<std::string> names;
    // Each set by its load alone and read once it has finished.
    std::vector<Asset> assets;
    std::vector<char> handedOver;  // by TakeReady, or (all of them) by TakeAll
    std::deque<std::size_t> ready; // finished, in the order they did, not yet handed over

    // Read without the lock; each raised after the asset it counts can be taken.
    std::atomic<std::size_t> finished{0};
    std::atomic<std::uint64_t> bytesLoaded{0};

private:
    void Run(std::size_t index) override;
    void Ran(std::size_t index) override;
};
} // namespace assetloader::detail
