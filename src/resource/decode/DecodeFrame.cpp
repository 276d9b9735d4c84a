#include "decode/FrameListing.hpp"

#include "content/Method.hpp"
#include "decode/LzmaStream.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace assetloader::detail
{
namespace
{
// A full flush's empty stored block ends in these bytes, its lengths.
constexpr unsigned char FlushMarker[4] = {0x00, 0x00, 0xff, 0xff};

struct InflateEnd
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

Refusal DecodeDeflateFrame(const unsigned char* in, std::size_t inSize, bool last, unsigned char* out,
                           std::size_t outSize)
{
    if (inSize > UINT_MAX || outSize > UINT_MAX)
        return Refusal::DecodeBroken;
    if (!last && (inSize < sizeof FlushMarker || std::memcmp(in + inSize - 4, FlushMarker, 4) != 0))
        return Refusal::DecodeBroken;
    z_stream stream{};
    const int opened = inflateInit2(&stream, -MAX_WBITS);
    if (opened == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (opened != Z_OK)
        return Refusal::DecodeBroken;
    const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = static_cast<unsigned>(inSize);
    stream.next_out = out;
    stream.avail_out = static_cast<unsigned>(outSize);
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    const bool ended = result == Z_STREAM_END;
    if ((result != Z_OK && !ended && result != Z_BUF_ERROR) || ended != last || stream.avail_in != 0)
        return Refusal::DecodeBroken;
    if (stream.avail_out != 0)
        return Refusal::DecodeWrongSize;
    // Full: a frame that decodes to more leaves input unread, or ends on a
    // last byte of its own.
    unsigned char more = 0;
    stream.next_out = &more;
    stream.avail_out = 1;
    const int after = inflate(&stream, Z_SYNC_FLUSH);
    return stream.avail_out == 0 && after != Z_DATA_ERROR ? Refusal::DecodeWrongSize : Refusal::None;
}

Refusal DecodeZstdFrame(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize)
{
    if (ZSTD_findFrameCompressedSize(in, inSize) != inSize)
        return Refusal::DecodeBroken;
    const std::size_t produced = ZSTD_decompress(out, outSize, in, inSize);
    if (ZSTD_isError(produced))
        return Refusal::DecodeBroken;
    return produced == outSize ? Refusal::None : Refusal::DecodeWrongSize;
}

struct FilterOptionsFree
{
    lzma_filter* filters;
    ~FilterOptionsFree() { lzma_filters_free(filters, LzmaStream::Allocator()); }
};

Refusal DecodeXzBlock(const unsigned char* data, std::size_t length, const unsigned char* in, std::size_t inSize,
                      unsigned char* out, std::size_t outSize)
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
    const FilterOptionsFree owner{filters};
    std::size_t inAt = block.header_size, outAt = 0;
    const lzma_ret result =
        lzma_block_buffer_decode(&block, LzmaStream::Allocator(), in, &inAt, inSize, out, &outAt, outSize);
    if (result == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (result != LZMA_OK || inAt != inSize)
        return Refusal::DecodeBroken;
    return outAt == outSize ? Refusal::None : Refusal::DecodeWrongSize;
}
} // namespace

Refusal DecodeFrame(std::uint16_t method, const unsigned char* data, std::size_t length, const Frame& frame, bool last,
                    unsigned char* out)
{
    if (frame.start > length || frame.compressedSize > length - frame.start || frame.size > SIZE_MAX)
        return Refusal::DecodeBroken;
    const unsigned char* in = data + frame.start;
    const auto inSize = static_cast<std::size_t>(frame.compressedSize);
    const auto outSize = static_cast<std::size_t>(frame.size);
    switch (method)
    {
    case method::Deflated: return DecodeDeflateFrame(in, inSize, last, out, outSize);
    case method::Zstandard: return DecodeZstdFrame(in, inSize, out, outSize);
    case method::Xz: return DecodeXzBlock(data, length, in, inSize, out, outSize);
    default: return Refusal::DecodeBroken;
    }
}
} // namespace assetloader::detail
