#pragma once

#include "content/ContentLocation.hpp"
#include "place/Place.hpp"
#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"

#include <memory>

namespace assetloader::detail
{
// The whole content in a new[] array of size + 1 bytes whose last is 0:
// an entry must keep within the asset limits (checked before anything is
// read), every byte must arrive, a compressed stream must end exactly at its
// recorded size, and a packed entry's CRC must match. Throws std::bad_alloc.
Checked<std::unique_ptr<char[]>> ReadContent(const RegularFile& file, const ContentLocation& content);

// A found asset read whole: the asset limits, then the checks a place left
// to make on the opened file (AssetSource::remaining), which may read the
// data with the local header, then ReadContent. Throws std::bad_alloc.
Checked<std::unique_ptr<char[]>> ReadFound(AssetSource& found);
} // namespace assetloader::detail
