#pragma once

#include "content/ContentLocation.hpp"
#include "zip/Checked.hpp"

namespace assetloader::detail
{
// Above this recorded size an entry must also keep within AssetLimits::ratio.
constexpr std::uint64_t RatioFreeSize = std::uint64_t(64) << 20;

// The limit (AssetLimits, as set now) that keeps a whole load from taking an
// archive entry of these recorded sizes; None within both. Arithmetic only:
// quick enough for OpenFile to make under ResourceMutex.
Reason AboveAssetLimits(std::uint64_t size, std::uint64_t compressedSize);

// The same for a found asset: None for a loose file, which is not limited.
Reason AboveAssetLimits(const ContentLocation& content);
} // namespace assetloader::detail
