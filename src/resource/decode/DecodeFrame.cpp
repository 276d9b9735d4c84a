#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced
#include "decode/Frames.hpp"

#include "content/Method.hpp"
#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"

#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace assetloader::detail
{
namespace
{
// A full flush ends in an empty stored block, whose lengths are these bytes.
constexpr unsigned char FullFlush[4] = {0x00, 0x00, 0xff, 0xff};
// An empty final block of fixed codes: what a frame that ends in a full
// flush is given to end as a stream of its own, for libdeflate, which wants
// one (it inflates a frame in about half zlib's time). Were the frame's last
// block to end anywhere but at its last byte, these bits would be read as a
// block of the reserved type.
constexpr unsigned char EmptyFinalBlock[2] = {0x03, 0x00};

void* ZstdAllocate(void*, std::size_t size)
{
    return DecoderAllocate(size);
}

void ZstdFree(void*, void* block)
{
    DecoderFree(block);
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

struct ContextFree
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class FilterOptions
{
public:
    explicit FilterOptions(lzma_filter* filters) : m_filters(filters) {}
    ~FilterOptions()
    {
        for (lzma_filter* filter = m_filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
            DecoderFree(filter->options);
    }
    FilterOptions(const FilterOptions&) = delete;
    FilterOptions& operator=(const FilterOptions&) = delete;

private:
    lzma_filter* m_filters;
};
} // namespace

struct FrameDecoder::State
{
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> deflate;
    std::vector<unsigned char> ended; // a deflate frame with its final block
    std::unique_ptr<ZSTD_DCtx, ContextFree> zstd;
};

FrameDecoder::FrameDecoder() : m_state(new State) {}

FrameDecoder::~FrameDecoder() = default;

Refusal FrameDecoder::Deflate(const unsigned char* in, std::size_t inSize, bool last, unsigned char* out,
                              std::size_t outSize)
{
    if (!m_state->deflate)
        m_state->deflate.reset(libdeflate_alloc_decompressor());
    if (!m_state->deflate)
        throw std::bad_alloc();
    if (!last)
    {
        if (inSize < sizeof FullFlush || std::memcmp(in + inSize - sizeof FullFlush, FullFlush, sizeof FullFlush) != 0)
            return Refusal::DecodeBroken;
        m_state->ended.assign(in, in + inSize);
        m_state->ended.insert(m_state->ended.end(), std::begin(EmptyFinalBlock), std::end(EmptyFinalBlock));
        in = m_state->ended.data();
        inSize = m_state->ended.size();
    }
    std::size_t used = 0, produced = 0;
    switch (libdeflate_deflate_decompress_ex(m_state->deflate.get(), in, inSize, out, outSize, &used, &produced))
    {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Refusal::DecodeWrongSize;
    default: return Refusal::DecodeBroken;
    }
    return DecodeEnd(produced, outSize, used, inSize);
}

// libzstd checks the frame's content size, when its header records one, and
// its checksum, if it has one.
Refusal FrameDecoder::Zstd(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize)
{
    if (!m_state->zstd)
        m_state->zstd.reset(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdFree, nullptr}));
    if (!m_state->zstd)
        throw std::bad_alloc();
    if (ZSTD_findFrameCompressedSize(in, inSize) != inSize)
        return Refusal::DecodeBroken;
    const std::size_t produced = ZSTD_decompressDCtx(m_state->zstd.get(), out, outSize, in, inSize);
    if (ZSTD_isError(produced))
        return Refusal::DecodeBroken;
    return produced == outSize ? Refusal::None : Refusal::DecodeWrongSize;
}

// Its dictionary is allocated at the block's own size at most: no match of a
// block decoded alone reaches further back than its start.
Refusal FrameDecoder::Xz(const unsigned char* data, std::size_t length, const unsigned char* in, std::size_t inSize,
                         unsigned char* out, std::size_t outSize, std::uint64_t* unpadded)
{
    lzma_stream_flags flags{};
    if (length < LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, data) != LZMA_OK || inSize == 0)
        return Refusal::DecodeBroken;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(in[0]);
    if (in[0] == 0 || block.header_size > inSize)
        return Refusal::DecodeBroken;
    const lzma_ret header = lzma_block_header_decode(&block, LzmaStream::Allocator(), in);
    if (header == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (header != LZMA_OK)
        return Refusal::DecodeBroken;
    const FilterOptions owner(filters);
    for (lzma_filter* filter = filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
        if (filter->id == LZMA_FILTER_LZMA2 || filter->id == LZMA_FILTER_LZMA1)
        {
            auto* options = static_cast<lzma_options_lzma*>(filter->options);
            if (options->dict_size > MaxWindow && outSize > MaxWindow)
                return Refusal::WindowTooLarge;
            options->dict_size = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(outSize, LZMA_DICT_SIZE_MIN)));
        }
    if (block.uncompressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != outSize)
        return Refusal::DecodeWrongSize;
    block.uncompressed_size = outSize;
    std::size_t inAt = block.header_size, outAt = 0;
    const lzma_ret result =
        lzma_block_buffer_decode(&block, LzmaStream::Allocator(), in, &inAt, inSize, out, &outAt, outSize);
    if (result == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (result != LZMA_OK || inAt != inSize || outAt != outSize)
        return Refusal::DecodeBroken;
    const std::uint64_t blockUnpadded = lzma_block_unpadded_size(&block);
    if (blockUnpadded == 0)
        return Refusal::DecodeBroken;
    if (unpadded)
        *unpadded = blockUnpadded;
    return Refusal::None;
}

Refusal FrameDecoder::Decode(std::uint16_t method, const unsigned char* data, std::size_t length, const Frame& frame,
                             bool last, unsigned char* out, std::uint64_t* unpadded)
{
    if (frame.start > length || frame.compressedSize > length - frame.start || frame.size > SIZE_MAX)
        return Refusal::DecodeBroken;
    const unsigned char* in = data + frame.start;
    const auto inSize = static_cast<std::size_t>(frame.compressedSize);
    const auto outSize = static_cast<std::size_t>(frame.size);
    switch (method)
    {
    case method::Deflated: return Deflate(in, inSize, last, out, outSize);
    case method::Zstandard: return Zstd(in, inSize, out, outSize);
    case method::Xz: return Xz(data, length, in, inSize, out, outSize, unpadded);
    default: return Refusal::DecodeBroken;
    }
}
} // namespace assetloader::detail
