#include "Routes.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace
{
constexpr std::uint16_t Deflated = 8;
// A claim above 64 MiB is inflated once in a small buffer, and must come true,
// before that much memory is asked for: until then the lookup holds only the
// compressed bytes, whatever the claim and the ratio.
constexpr std::uint64_t TrustedSize = 64 << 20;

std::unique_ptr<char[]> AllocateContent(std::size_t length)
{
    std::unique_ptr<char[]> data(new char[length + 1]);
    AdviseLargeBuffer(data.get(), length);
    return data;
}

struct InflateEnder
{
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Whether the stream inflates to exactly `length` bytes and ends exactly at
// the end of `in`, found out in a 32 KiB buffer: zlib's streaming inflate is
// the tool for a stream whose output is not to be kept.
Refusal InflatesTo(const unsigned char* in, std::size_t inSize, std::uint64_t length)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[32 * 1024]);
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
        stream.avail_out = 32 * 1024;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += 32 * 1024 - stream.avail_out;
        if (produced > length)
            return Refusal::DeflateWrongSize;
        if (result == Z_STREAM_END)
        {
            if (produced != length)
                return Refusal::DeflateWrongSize;
            return stream.avail_in == 0 && inLeft == 0 ? Refusal::None : Refusal::DeflateEndsEarly;
        }
        if (result != Z_OK)
            return Refusal::DeflateBroken;
    }
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// The whole stream at once, straight into `out`: the sizes are known before
// reading, which is what libdeflate's whole-buffer decompressor is made for.
// The stream must fill `out` and end exactly at the end of `in`.
Refusal Inflate(const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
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
    if (produced != outSize)
        return Refusal::DeflateWrongSize;
    return used == inSize ? Refusal::None : Refusal::DeflateEndsEarly;
}
} // namespace

// Stored bytes are read straight into the result. Deflated ones are read whole
// with one read and inflated whole by libdeflate, straight into the result.
// minizip does not do this: it feeds zlib in small pieces, cannot read an entry
// whose sizes are Zip64 placeholders (it sizes its reads from the
// placeholder), and reports a short read in ways that are easy to miss.
Checked<std::unique_ptr<char[]>> ReadContent(const RegularFile& file, const Content& content)
{
    const auto length = static_cast<std::size_t>(content.size);
    std::unique_ptr<char[]> data;
    if (content.method != Deflated)
    {
        data = AllocateContent(length);
        if (file.ReadAt(content.start, data.get(), length) != length)
            return content.packed ? Refusal::DataCutShort : Refusal::ShortRead;
    }
    else
    {
        const auto compressedLength = static_cast<std::size_t>(content.compressedSize);
        const std::unique_ptr<unsigned char[]> compressed(new unsigned char[compressedLength]);
        AdviseLargeBuffer(compressed.get(), compressedLength);
        if (file.ReadAt(content.start, compressed.get(), compressedLength) != compressedLength)
            return Refusal::DataCutShort;
        if (length > TrustedSize)
            if (const Refusal wrong = InflatesTo(compressed.get(), compressedLength, length); wrong != Refusal::None)
                return wrong;
        data = AllocateContent(length);
        if (const Refusal wrong = Inflate(compressed.get(), compressedLength, data.get(), length);
            wrong != Refusal::None)
            return wrong;
    }
    if (content.packed && libdeflate_crc32(0, data.get(), length) != content.crc)
        return Refusal::CrcMismatch;
    data[length] = 0;
    return Checked<std::unique_ptr<char[]>>(std::move(data));
}
