/*
 * Holds the load limits in two atomics and tests recorded sizes against them. The values are
 * stored and loaded one at a time, not as a pair. The absolute limit is tested first, so it is the
 * one reported when both are exceeded, and a ratio refusal carries the ratio in force as its
 * detail.
 */
#include "zip/AssetLimits.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"

#include <atomic>

namespace assetloader
{
namespace
{
// Atomics, not ResourceMutex: LoadAsset checks after it has released the
// lock. Constant-initialised, so usable from static constructors.
std::atomic<std::uint64_t> WholeAssetBytes{AssetLimits{}.wholeAssetBytes};
std::atomic<std::uint32_t> Ratio{AssetLimits{}.ratio};
} // namespace

void SetAssetLimits(const AssetLimits& limits)
{
    WholeAssetBytes.store(limits.wholeAssetBytes, std::memory_order_relaxed);
    Ratio.store(limits.ratio, std::memory_order_relaxed);
}

AssetLimits GetAssetLimits()
{
    AssetLimits limits;
    limits.wholeAssetBytes = WholeAssetBytes.load(std::memory_order_relaxed);
    limits.ratio = Ratio.load(std::memory_order_relaxed);
    return limits;
}

Refusal AboveAssetLimits(std::uint64_t size, std::uint64_t compressedSize)
{
    return detail::AboveAssetLimits(size, compressedSize).refusal;
}
} // namespace assetloader

namespace assetloader::detail
{
Reason AboveAssetLimits(std::uint64_t size, std::uint64_t compressedSize)
{
    if (size > WholeAssetBytes.load(std::memory_order_relaxed))
        return {Refusal::AboveWholeAssetLimit, 0};
    if (size <= RatioFreeSize)
        return {};
    // size > ratio * compressedSize, without the product overflowing.
    const std::uint32_t ratio = Ratio.load(std::memory_order_relaxed);
    // Dividing size - 1 keeps the comparison strict: with ratio 10 and 10 compressed bytes, size
    // 101 gives 100 / 10 = 10 and is refused, size 100 gives 9 and passes. A ratio of 0 refuses
    // every size that gets here.
    if (ratio == 0 || compressedSize <= (size - 1) / ratio)
        return {Refusal::AboveRatioLimit, ratio};
    return {};
}

Reason AboveAssetLimits(const ContentLocation& content)
{
    return content.packed ? AboveAssetLimits(content.size, content.compressedSize) : Reason{};
}
} // namespace assetloader::detail
