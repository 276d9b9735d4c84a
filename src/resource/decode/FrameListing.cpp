/*
 * Turns the table a compressed entry carries about itself into a list of frames, each with its
 * place in the data and in the content. Both readers work from the end of the data, where the
 * format's footer gives the table's size, step back to the table's start and then add up the sizes
 * listed. A list is returned only if those sums meet the table's start and the expected content
 * size. The frames' own data is not decoded here.
 */
#include "decode/FrameListing.hpp"

#include "decode/LzmaStream.hpp"

#include <lzma.h>

#include <memory>

namespace assetloader::detail
{
namespace
{
constexpr std::uint32_t SkippableMagic = 0x184d2a5e;
constexpr std::uint32_t SeekableMagic = 0x8f92eab1;
constexpr std::size_t SeekTableFooterSize = 9;
constexpr unsigned char ChecksumFlag = 0x80;
constexpr unsigned char ReservedBits = 0x7c;

// The little-endian 32-bit field at `at`.
std::uint32_t U32(const unsigned char* at)
{
    // Widened before shifting, since a byte promoted to int and shifted by 24 could reach the sign
    // bit.
    return at[0] | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

struct IndexEnd
{
    void operator()(lzma_index* index) const { lzma_index_end(index, LzmaStream::Allocator()); }
};
} // namespace

std::optional<FrameTable> ZstdSeekTable(const unsigned char* data, std::size_t length, std::uint64_t size)
{
    if (length < 8 + SeekTableFooterSize || U32(data + length - 4) != SeekableMagic)
        return std::nullopt;
    const unsigned char descriptor = data[length - 5];
    const std::uint64_t count = U32(data + length - SeekTableFooterSize);
    const std::uint64_t entrySize = descriptor & ChecksumFlag ? 12 : 8;
    // Dividing the room left, rather than multiplying, bounds the count by the data, so the
    // subtraction below cannot wrap and the vector stays in proportion to the input.
    if (descriptor & ReservedBits || count == 0 || count > (length - 8 - SeekTableFooterSize) / entrySize)
        return std::nullopt;
    // With 3 entries and checksums, the table takes 8 + 3 * 12 + 9 = 53 bytes, and the size field
    // checked below must say 45.
    const std::size_t tableStart = length - static_cast<std::size_t>(8 + count * entrySize + SeekTableFooterSize);
    if (U32(data + tableStart) != SkippableMagic ||
        U32(data + tableStart + 4) != count * entrySize + SeekTableFooterSize)
        return std::nullopt;
    FrameTable frames(static_cast<std::size_t>(count));
    std::uint64_t start = 0, contentStart = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        const unsigned char* entry = data + tableStart + 8 + i * entrySize;
        // An entry's checksum, when there is one, is stepped over by entrySize and not read.
        frames[i] = {start, U32(entry), contentStart, U32(entry + 4)};
        start += frames[i].compressedSize;
        contentStart += frames[i].size;
    }
    if (start != tableStart || contentStart != size)
        return std::nullopt;
    return frames;
}

std::optional<FrameTable> XzBlocks(const unsigned char* data, std::size_t length, std::uint64_t size)
{
    if (length < 2 * LZMA_STREAM_HEADER_SIZE)
        return std::nullopt;
    lzma_stream_flags header{}, footer{};
    const unsigned char* footerBytes = data + length - LZMA_STREAM_HEADER_SIZE;
    if (lzma_stream_header_decode(&header, data) != LZMA_OK ||
        lzma_stream_footer_decode(&footer, footerBytes) != LZMA_OK ||
        lzma_stream_flags_compare(&header, &footer) != LZMA_OK ||
        footer.backward_size > length - 2 * LZMA_STREAM_HEADER_SIZE)
        return std::nullopt;
    // Cannot fall inside the stream header: backward_size was bounded above.
    const std::size_t indexStart = length - LZMA_STREAM_HEADER_SIZE - static_cast<std::size_t>(footer.backward_size);
    lzma_index* decoded = nullptr;
    std::uint64_t memoryLimit = MaxWindow; // far above any index of 64 KiB frames or larger
    std::size_t at = indexStart;
    const lzma_ret result = lzma_index_buffer_decode(&decoded, &memoryLimit, LzmaStream::Allocator(), data, &at,
                                                     length - LZMA_STREAM_HEADER_SIZE);
    if (result == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    // Owned before the result is looked at, so each return below frees whatever was decoded.
    const std::unique_ptr<lzma_index, IndexEnd> index(decoded);
    if (result != LZMA_OK || at != length - LZMA_STREAM_HEADER_SIZE)
        return std::nullopt;

    FrameTable frames;
    lzma_index_iter block;
    lzma_index_iter_init(&block, index.get());
    // Offsets count from the stream's first byte: after the 12-byte header, blocks of 100 and 60
    // bytes start at 12 and 112, and the index must start at 172.
    std::uint64_t start = LZMA_STREAM_HEADER_SIZE, contentStart = 0;
    while (!lzma_index_iter_next(&block, LZMA_INDEX_ITER_BLOCK))
    {
        const Frame frame{block.block.compressed_file_offset, block.block.total_size,
                          block.block.uncompressed_file_offset, block.block.uncompressed_size};
        if (frame.start != start || frame.contentStart != contentStart)
            return std::nullopt;
        start += frame.compressedSize;
        contentStart += frame.size;
        frames.push_back(frame);
    }
    if (frames.empty() || start != indexStart || contentStart != size)
        return std::nullopt;
    return frames;
}
} // namespace assetloader::detail
