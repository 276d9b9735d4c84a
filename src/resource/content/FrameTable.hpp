#pragma once

#include <cstdint>
#include <vector>

namespace assetloader::detail
{
// One frame of an entry's data: pieces of its content compressed each on its
// own, one after another in one ordinary stream of the entry's method, so
// that each decodes alone. Where a frame's compressed bytes are in the data,
// and which piece of the content they decode to.
struct Frame
{
    std::uint64_t start = 0;          // from the data's first byte
    std::uint64_t compressedSize = 0; // every byte of the frame, its header and end included
    std::uint64_t contentStart = 0;   // from the content's first byte
    std::uint64_t size = 0;           // the piece's length
};

// The frames in order: each piece follows the one before it, in the content
// and in the data. A table is a claim about the data until every frame has
// decoded alone to its piece.
using FrameTable = std::vector<Frame>;
} // namespace assetloader::detail
