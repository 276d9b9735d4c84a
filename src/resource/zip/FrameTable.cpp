/*
 * Writes and reads the extra field that records where each frame of a deflate entry starts in its
 * compressed data. The field holds a version byte, the frame size and one 64-bit start per frame;
 * all other sizes are derived from the entry's own. Reading accepts the table only if it fits
 * those sizes completely.
 */
#include "zip/FrameTable.hpp"

#include "zip/ZipFormat.hpp"

namespace assetloader::detail::zip
{
namespace
{
// The data of the first field of `id` among the extra fields and its size, or
// null when there is none before the fields run past `length`.
const unsigned char* FindField(const unsigned char* extra, std::size_t length, std::uint16_t id, std::size_t& size)
{
    for (std::size_t at = 0; at + 4 <= length;)
    {
        const std::uint16_t fieldId = U16(extra + at);
        size = U16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        at += 4 + size;
        // A field claiming more bytes than remain ends the search, even if its id matches. `size`
        // has been overwritten by then, so it means something only with a non-null result.
        if (at > length)
            return nullptr;
        if (fieldId == id)
            return field;
    }
    return nullptr;
}
} // namespace

std::string FrameField(std::uint32_t frameSize, const std::vector<std::uint64_t>& starts)
{
    std::string field;
    Put16(field, FrameFieldId);
    // The size is a 16-bit value, so the caller must keep the fixed part plus 8 bytes per start
    // within 65535.
    Put16(field, static_cast<std::uint16_t>(FrameFieldFixedSize + 8 * starts.size()));
    field += static_cast<char>(FrameFieldVersion);
    Put32(field, frameSize);
    for (const std::uint64_t start : starts)
        Put64(field, start);
    return field;
}

// Tells presence only: ReadFrameField may still reject the field found.
bool HasFrameField(const unsigned char* extra, std::size_t length)
{
    std::size_t size = 0;
    return FindField(extra, length, FrameFieldId, size) != nullptr;
}

std::optional<FrameTable> ReadFrameField(const unsigned char* extra, std::size_t length, std::uint64_t size,
                                         std::uint64_t compressedSize)
{
    std::size_t fieldSize = 0;
    const unsigned char* field = FindField(extra, length, FrameFieldId, fieldSize);
    if (!field || fieldSize < FrameFieldFixedSize || (fieldSize - FrameFieldFixedSize) % 8 != 0 ||
        field[0] != FrameFieldVersion)
        return std::nullopt;
    const std::uint64_t frameSize = U32(field + 1);
    const std::size_t count = (fieldSize - FrameFieldFixedSize) / 8;
    // Rounds up: 250 bytes in frames of 100 need 249 / 100 + 1 = 3 starts. As size is not 0, a
    // table that passes has at least one frame, which back() below relies on.
    if (frameSize == 0 || size == 0 || (size - 1) / frameSize + 1 != count)
        return std::nullopt;
    FrameTable frames(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        Frame& frame = frames[i];
        frame.start = U64(field + FrameFieldFixedSize + 8 * i);
        frame.contentStart = frameSize * i;
        frame.size = i + 1 < count ? frameSize : size - frame.contentStart;
        // Starts must begin at 0, rise strictly and stay below the compressed size, so no
        // subtraction here wraps and no frame is empty.
        if ((i == 0 && frame.start != 0) || (i > 0 && frame.start <= frames[i - 1].start) ||
            frame.start >= compressedSize)
            return std::nullopt;
        // A frame ends where the next one starts: starts 0, 40 and 90 in 120 compressed bytes give
        // 40, 50 and, for the last one after the loop, 30.
        if (i > 0)
            frames[i - 1].compressedSize = frame.start - frames[i - 1].start;
    }
    frames.back().compressedSize = compressedSize - frames.back().start;
    return frames;
}
} // namespace assetloader::detail::zip
