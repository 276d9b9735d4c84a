#pragma once

// An entry's data in frames: pieces of its content compressed each on its
// own, so that each decodes alone, one after another in one ordinary stream of
// the entry's method. A table lists them: for deflate the loader's own extra
// field in the central header (below; its bytes in docs/zip-support.md), for
// Zstandard and xz the method's own (decode/FrameListing.hpp).

#include "content/FrameTable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace assetloader::detail::zip
{
// The frames, as content/ says them.
using Frame = detail::Frame;
using FrameTable = detail::FrameTable;

// The deflate frame field's header ID: in the range PKWARE leaves to others,
// listed by no one in APPNOTE's table ("AF" in the file).
constexpr std::uint16_t FrameFieldId = 0x4641;
constexpr unsigned char FrameFieldVersion = 1;
// The field's data: the version, the frame size, then 8 bytes a frame.
constexpr std::size_t FrameFieldFixedSize = 1 + 4;
// As many frames as leave room in the extra field (64 KiB less 4) for the
// field's header and a central Zip64 field (4 + 24).
constexpr std::size_t MaxFieldFrames = (0xffff - 4 - 28 - 4 - FrameFieldFixedSize) / 8;

// The whole field, header included, for frames of `frameSize` content bytes
// each (the last one the rest) whose data begins at `starts` (the first at 0);
// at most MaxFieldFrames of them.
std::string FrameField(std::uint32_t frameSize, const std::vector<std::uint64_t>& starts);

// Whether the extra fields of `length` bytes at `extra` hold a frame field.
bool HasFrameField(const unsigned char* extra, std::size_t length);

// The frames the frame field among `extra` lists for an entry of `size`
// content bytes and `compressedSize` data bytes, or none when there is no
// such field or it does not describe such an entry: not this version, a frame
// size of 0, not one start for each frame the size makes, the first start not
// 0, starts not rising, or one at or past the data's end. What the frames'
// bytes decode to is not looked at.
std::optional<FrameTable> ReadFrameField(const unsigned char* extra, std::size_t length, std::uint64_t size,
                                         std::uint64_t compressedSize);
} // namespace assetloader::detail::zip
