#pragma once

#include <cstdint>
#include <string>

// Content packed in frames as asset-tool pack packs it, but in frames as
// small as a fuzzer's inputs allow: each piece of `frameSize` content bytes
// (the last the rest) compressed on its own, one after another in one
// ordinary stream of the method. Written here from the formats' own
// descriptions (docs/zip-support.md), not by the loader's code.

// Whether `method` is one written in frames: deflate (8), Zstandard (93), xz (95).
bool FramedMethod(std::uint16_t method);

// The data of `content` in frames of `method`: deflate pieces each ended by a
// full flush (the last by the final block), Zstandard frames followed by the
// seekable format's seek table in a skippable frame, or xz blocks with their
// sizes in the block headers. For deflate `centralExtra` is set to the frame
// field that lists the pieces, for the others cleared. `referBack`: deflate
// pieces ended by a sync flush instead, which keeps the window, so that a
// piece may refer to the one before it and the field lies.
std::string CompressInFrames(std::uint16_t method, const std::string& content, std::uint32_t frameSize,
                             std::string& centralExtra, bool referBack = false);

// The deflate frame field's header ID.
constexpr std::uint16_t FrameFieldId = 0x4641;
// The Zstandard seek table's last four bytes, little-endian.
constexpr std::uint32_t SeekableMagic = 0x8f92eab1;
