#pragma once

// The frames of a Zstandard or xz entry, as the method's own table lists
// them, and any one frame decoded alone, deflate's included (the deflate
// frame field is read in zip/FrameTable.hpp). What asset-tool check verifies
// a framed entry with; a table is a claim about the data until every frame
// has decoded alone to its piece.

#include "Refusal.hpp"
#include "content/FrameTable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace assetloader::detail
{
// The frames the seek table of the Zstandard seekable format lists, when the
// entry's `length` bytes of data at `data` end with one: a skippable frame
// whose last bytes are the seekable magic number. None when they do not, or
// when the table does not fit the data: reserved descriptor bits set, the
// frames' compressed sizes not adding up to the data before the table, or
// their sizes not to `size`. A frame of the table may be a skippable one, of
// size 0.
std::optional<FrameTable> ZstdSeekTable(const unsigned char* data, std::size_t length, std::uint64_t size);

// The blocks of an xz entry as its index lists them, when the `length` bytes
// at `data` are one xz stream (no padding after it) whose blocks follow one
// another from its header to its index and whose sizes add up to `size`;
// none otherwise. Throws std::bad_alloc.
std::optional<FrameTable> XzBlocks(const unsigned char* data, std::size_t length, std::uint64_t size);

// Decodes one frame of an entry in `method` (8, 93 or 95) alone, from a
// decoder's first state, into `out` (frame.size bytes): it must decode to
// exactly that many, using exactly its compressed bytes. A deflate frame is
// pieces of blocks that end, unless it is `last`, in a full flush (an empty
// stored block), and the last in the final block; an xz frame is a block
// (`data` is the whole entry's, for the stream's check type). Throws
// std::bad_alloc.
Refusal DecodeFrame(std::uint16_t method, const unsigned char* data, std::size_t length, const Frame& frame, bool last,
                    unsigned char* out);
} // namespace assetloader::detail
