#pragma once

// inflate/: deflated entries turned back into their content, whole into one
// buffer (here, with libdeflate) or on demand at any position in bounded
// memory (SeekableInflate, with zlib's streaming inflate).

#include "Refusal.hpp"

#include <cstddef>
#include <cstdint>

namespace assetloader::detail
{
// The rule every inflate here keeps: a deflate stream inflates to exactly the
// recorded size and ends exactly at the end of its compressed bytes.
inline Refusal DeflateEnd(std::uint64_t produced, std::uint64_t size, std::uint64_t consumed,
                          std::uint64_t compressedSize)
{
    if (produced != size)
        return Refusal::DeflateWrongSize;
    return consumed == compressedSize ? Refusal::None : Refusal::DeflateEndsEarly;
}

// Inflates `in` whole, straight into `out`, which it must fill exactly.
// Throws std::bad_alloc.
Refusal InflateWhole(const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize);
} // namespace assetloader::detail
