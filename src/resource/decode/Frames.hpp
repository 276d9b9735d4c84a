#pragma once

#include "Refusal.hpp"
#include "content/FrameTable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace assetloader::detail
{
// Entries of less content than this are decoded as one stream without
// looking for frames: their decode is too short for threads to shorten, and
// the level of small assets keeps the path it had.
constexpr std::uint64_t MinFramedSize = 1 << 20;

// The frames found in an entry's `length` bytes of data without a table of
// the writer's: the Zstandard frames it is made of, walked from the first by
// their headers, which must each record their content size; or the blocks of
// an xz stream, from its index, one stream with no padding after it. Found
// only where it is cheap (headers and the index, never the data between) and
// for an entry of at least MinFramedSize; empty when there are fewer than two
// frames, or anything in the walk does not add up to the data and `size`:
// the entry is then decoded as one stream. A frame whose window the plain
// decode would refuse gives no frames either, so that that decode refuses it.
// Throws std::bad_alloc.
FrameTable FindFrames(std::uint16_t method, const unsigned char* data, std::size_t length, std::uint64_t size);

// Decodes each of `frames` alone into its piece of `out` (the content's room,
// `size` bytes) on the loader's pool, this thread taking its share, and gives
// the content's CRC-32, combined from the pieces'. Nothing is trusted: the
// frames must tile the content in order, lie in order within the data (for
// deflate, tile it: a deflate entry is nothing but its frames), and each
// decode alone to exactly its piece from exactly its bytes (a deflate frame
// other than the last ends in a full flush, the last in the final block; an
// xz entry's blocks must match its index as the xz tool checks it). None
// when any of that fails: `out` then holds anything, and the caller decodes
// the whole stream as one, which serves the same bytes or refuses the entry.
// Methods: deflate, Zstandard, xz. Throws std::bad_alloc.
std::optional<std::uint32_t> DecodeFrames(std::uint16_t method, const unsigned char* data, std::size_t length,
                                          const FrameTable& frames, unsigned char* out, std::uint64_t size);
} // namespace assetloader::detail
