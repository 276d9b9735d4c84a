#pragma once

// content/: what every layer that reads an asset's bytes says about them,
// and nothing that reads them: where in a file they are and how they are kept
// (ContentLocation, here), the numbers of the methods that keep them
// (Method.hpp), and the frames of an entry packed in frames (FrameTable.hpp).
// It includes no other folder of the loader.

#include "content/FrameTable.hpp"

#include <cstdint>
#include <memory>

namespace assetloader::detail
{
// Where in its file an asset's bytes are, and how they are kept: the whole of
// a loose file, or an entry's data in an archive, every check that comes
// before reading them made. A place in a file, not the bytes.
struct ContentLocation
{
    bool packed = false;
    std::uint16_t method = 0;         // a method::, Stored for a loose file
    std::uint64_t start = 0;          // where the bytes, compressed or not, begin
    std::uint64_t compressedSize = 0; // how many there are
    std::uint64_t size = 0;           // the content's length
    std::uint32_t crc = 0;            // packed only
    // The frames a table of the archive's lists (a deflate entry's frame
    // field), as claimed: null when there is none.
    std::shared_ptr<const FrameTable> frames;
};
} // namespace assetloader::detail
