#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include "decode/Frames.hpp"

#include "content/Method.hpp"
#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"

#include <lzma.h>
#include <zstd.h>

#include <memory>

namespace assetloader::detail
{
namespace
{
// Each frame's header and the sizes of its blocks, never its data: what
// libzstd's ZSTD_findFrameCompressedSize reads, some 8 block headers a MiB.
// Skippable frames (a seek table among them) are stepped over; a frame
// without its content size, or one whose size would run past the entry's,
// ends the walk with no frames.
FrameTable ZstdFrames(const unsigned char* data, std::size_t length, std::uint64_t size)
{
    FrameTable frames;
    std::uint64_t content = 0;
    for (std::size_t at = 0; at < length;)
    {
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, data + at, length - at) != 0)
            return {};
        const std::size_t frameLength = ZSTD_findFrameCompressedSize(data + at, length - at);
        if (ZSTD_isError(frameLength) || frameLength == 0)
            return {};
        if (header.frameType == ZSTD_frame)
        {
            if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > size - content)
                return {};
            if (header.windowSize > MaxWindow && size > MaxWindow)
                return {};
            if (frameLength == length)
                return {}; // one frame: nothing to share out
            frames.push_back({at, frameLength, content, header.frameContentSize});
            content += header.frameContentSize;
        }
        at += frameLength;
    }
    if (content != size || frames.size() < 2)
        return {};
    return frames;
}

struct IndexEnd
{
    void operator()(lzma_index* index) const { lzma_index_end(index, LzmaStream::Allocator()); }
};

// The stream's header and footer must agree and the index, found from the
// footer, fill the rest up to it; its blocks are then where it says, one
// after another from the header to the index. Their own headers are read
// when they are decoded.
FrameTable XzFrames(const unsigned char* data, std::size_t length, std::uint64_t size)
{
    if (length < 2 * LZMA_STREAM_HEADER_SIZE)
        return {};
    lzma_stream_flags header{}, footer{};
    if (lzma_stream_header_decode(&header, data) != LZMA_OK ||
        lzma_stream_footer_decode(&footer, data + length - LZMA_STREAM_HEADER_SIZE) != LZMA_OK ||
        lzma_stream_flags_compare(&header, &footer) != LZMA_OK)
        return {};
    const std::size_t indexEnd = length - LZMA_STREAM_HEADER_SIZE;
    if (footer.backward_size > indexEnd - LZMA_STREAM_HEADER_SIZE)
        return {};
    std::size_t at = indexEnd - static_cast<std::size_t>(footer.backward_size);
    lzma_index* decoded = nullptr;
    std::uint64_t memoryLimit = UINT64_MAX;
    const lzma_ret read =
        lzma_index_buffer_decode(&decoded, &memoryLimit, LzmaStream::Allocator(), data, &at, indexEnd);
    if (read == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    const std::unique_ptr<lzma_index, IndexEnd> index(read == LZMA_OK ? decoded : nullptr);
    if (!index || at != indexEnd || lzma_index_stream_flags(index.get(), &footer) != LZMA_OK ||
        lzma_index_stream_size(index.get()) != length || lzma_index_uncompressed_size(index.get()) != size ||
        lzma_index_block_count(index.get()) < 2)
        return {};
    FrameTable frames;
    lzma_index_iter block;
    lzma_index_iter_init(&block, index.get());
    while (!lzma_index_iter_next(&block, LZMA_INDEX_ITER_BLOCK))
        frames.push_back({block.block.compressed_file_offset, block.block.total_size,
                          block.block.uncompressed_file_offset, block.block.uncompressed_size});
    return frames;
}
} // namespace

FrameTable FindFrames(std::uint16_t method, const unsigned char* data, std::size_t length, std::uint64_t size)
{
    if (size < MinFramedSize)
        return {};
    switch (method)
    {
    case method::Zstandard: return ZstdFrames(data, length, size);
    case method::Xz: return XzFrames(data, length, size);
    default: return {};
    }
}
} // namespace assetloader::detail
