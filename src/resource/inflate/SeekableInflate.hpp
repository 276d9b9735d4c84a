#pragma once

#include "checksum/CrcCoverage.hpp"
#include "content/ContentLocation.hpp"
#include "platform/RegularFile.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace assetloader::detail
{

// A deflated entry inflated on demand at any position, in bounded memory, with
// zlib's streaming inflate. On the way it keeps restart points as zlib's
// examples/zran.c does (where a deflate block begins: the compressed offset,
// the bits of its first byte, the 32 KiB of output before it), at most
// MaxPoints of them, spaced evenly over the recorded size. Going back, or
// forward within what has been inflated, costs one restart and about one
// spacing of inflating at most (one deflate block, where blocks are longer).
// The file must outlive the object.
class SeekableInflate
{
public:
    static constexpr std::size_t MaxPoints = 24;
    static constexpr std::uint64_t MinSpacing = 1 << 20;
    static constexpr std::size_t WindowSize = 32 * 1024;

    // Throws std::bad_alloc.
    SeekableInflate(const RegularFile& file, const ContentLocation& content);
    ~SeekableInflate();

    SeekableInflate(const SeekableInflate&) = delete;
    SeekableInflate& operator=(const SeekableInflate&) = delete;

    // Inflates the `length` bytes at `position` into `out`, handing each byte
    // inflated on the way, skipped ones too, to `coverage`. Reaching the
    // recorded size, it checks that the deflate stream ends there and exactly
    // at the end of its data. Refusal::None, or why the data is not the entry's.
    Refusal Inflate(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);

private:
    struct Point
    {
        std::uint64_t out = 0; // the content's position
        std::uint64_t in = 0;  // the compressed byte holding the block's first bit
        int bits = 0;          // bits of the byte before `in` that belong to the block
        std::unique_ptr<unsigned char[]> window;
        uInt windowLength = 0;
    };

    Refusal Restart(const Point* point);
    Refusal InflateInto(unsigned char* out, std::size_t length, CrcCoverage& coverage);
    Refusal FillInput();
    Refusal CheckEnd();
    void AddPoint();

    const RegularFile& m_file;
    ContentLocation m_content;
    std::uint64_t m_spacing;
    z_stream m_zlib{};
    std::unique_ptr<unsigned char[]> m_input;
    std::unique_ptr<unsigned char[]> m_scratch; // where skipped bytes go
    std::uint64_t m_inEnd = 0;                  // compressed bytes read into m_input so far
    std::uint64_t m_outPos = 0;                 // the content's position of the next byte out
    bool m_ended = false;                       // the deflate stream's last block is done
    std::vector<Point> m_points;
    std::uint64_t m_nextPoint;
};
} // namespace assetloader::detail
