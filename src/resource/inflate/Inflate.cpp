#include "inflate/Inflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace assetloader::detail
{
namespace
{
struct InflateEnder
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
} // namespace

// The sizes are known before reading, which is what libdeflate's whole-buffer
// decompressor is made for; it inflates a 100 KB entry in about a quarter of
// zlib's time.
Refusal InflateWhole(const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
{
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t used = 0, produced = 0;
    switch (libdeflate_deflate_decompress_ex(decompressor.get(), in, inSize, out, outSize, &used, &produced))
    {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Refusal::DeflateWrongSize;
    default: return Refusal::DeflateBroken;
    }
    return DeflateEnd(produced, outSize, used, inSize);
}

// zlib's streaming inflate is the tool for a stream whose output is not kept.
Refusal InflatesTo(const unsigned char* in, std::size_t inSize, std::uint64_t size)
{
    constexpr uInt BufferSize = 32 * 1024;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[BufferSize]);
    stream.next_in = const_cast<unsigned char*>(in);
    std::size_t inLeft = inSize;
    std::uint64_t produced = 0;
    for (;;)
    {
        if (stream.avail_in == 0)
        {
            stream.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
            inLeft -= stream.avail_in;
        }
        stream.next_out = out.get();
        stream.avail_out = BufferSize;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += BufferSize - stream.avail_out;
        if (produced > size)
            return Refusal::DeflateWrongSize;
        if (result == Z_STREAM_END)
            return DeflateEnd(produced, size, inSize - inLeft - stream.avail_in, inSize);
        if (result != Z_OK)
            return Refusal::DeflateBroken;
    }
}
} // namespace assetloader::detail
