/*
 * Packs a string in memory as bzip2, LZMA, xz or Zstandard data and returns the result; a failed
 * encode throws std::runtime_error. Most functions make an output string with room to spare, let
 * the library fill it and report the length used, then cut the string to that length. XzBlocks
 * instead feeds a liblzma stream piece by piece, and ZstdRawFrame builds its frame by hand.
 * Compress chooses among them by method number.
 */
#include "Compress.hpp"

#include "ZipBuilder.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

std::string Bzip2(const std::string& content, int blockSize)
{
    // Room for content that does not shrink: 1% more than the input plus 600 bytes, so 1000 bytes
    // get 1610.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned>(content.size()), blockSize, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(length);
    return out;
}

std::string Lzma(const std::string& content, bool endMarker, std::uint32_t dictionary, int preset)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, static_cast<std::uint32_t>(preset));
    if (dictionary)
        options.dict_size = dictionary;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    // The EXT form of the filter is the one that heeds ext_flags, and so the choice of end marker.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(content.size() + content.size() / 8 + 1024, '\0');
    std::size_t length = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                               reinterpret_cast<uint8_t*>(out.data()), &length, out.size()) != LZMA_OK)
        throw std::runtime_error("lzma failed");
    out.resize(length);
    std::string properties(5, '\0');
    lzma_filter lzma1[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_encode(&lzma1[0], reinterpret_cast<uint8_t*>(properties.data())) != LZMA_OK)
        throw std::runtime_error("lzma properties failed");
    // The explicit length 4 keeps the header's zero byte, where a plain C string would end.
    return std::string("\x10\x02\x05\x00", 4) + properties + out;
}

std::string Xz(const std::string& content, int preset)
{
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    std::size_t length = 0;
    if (lzma_easy_buffer_encode(static_cast<std::uint32_t>(preset), LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                                reinterpret_cast<uint8_t*>(out.data()), &length, out.size()) != LZMA_OK)
        throw std::runtime_error("xz failed");
    out.resize(length);
    return out;
}

std::string XzBlocks(const std::string& content, std::size_t blockSize, int preset)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, static_cast<std::uint32_t>(preset), LZMA_CHECK_CRC64) != LZMA_OK)
        throw std::runtime_error("xz failed");
    // blockSize must not be zero. Each block brings its own header, padding and check, hence 64
    // bytes more for each on top of the one-call bound.
    std::string out(lzma_stream_buffer_bound(content.size()) + content.size() / blockSize * 64 + 64, '\0');
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    for (std::size_t at = 0; at <= content.size(); at += blockSize)
    {
        // Ten bytes in blocks of 4 go in as 4, 4 and 2, the third with LZMA_FINISH. Eight bytes
        // make two blocks with no empty one after them, and empty content finishes at once.
        const bool last = at + blockSize >= content.size();
        stream.next_in = reinterpret_cast<const uint8_t*>(content.data() + std::min(at, content.size()));
        stream.avail_in = std::min(blockSize, content.size() - std::min(at, content.size()));
        lzma_ret result = LZMA_OK;
        // LZMA_OK means call again with the same action; LZMA_STREAM_END means that the flush or
        // the finish is complete. Anything else is a failure.
        while (result == LZMA_OK)
            result = lzma_code(&stream, last ? LZMA_FINISH : LZMA_FULL_FLUSH);
        if (result != LZMA_STREAM_END)
        {
            lzma_end(&stream);
            throw std::runtime_error("xz failed");
        }
        if (last)
            break;
    }
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

std::string Zstd(const std::string& content, int level)
{
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const std::size_t length = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
    if (ZSTD_isError(length))
        throw std::runtime_error("zstd failed");
    out.resize(length);
    return out;
}

std::string ZstdRawFrame(const std::string& content, int windowLog)
{
    if (content.size() >= (1u << 17) || windowLog < 10 || windowLog > 41)
        throw std::runtime_error("ZstdRawFrame: one raw block of under 128 KiB, a window of 2^10 to 2^41");
    std::string frame;
    PutLittle(frame, 0xFD2FB528, 4); // magic
    PutLittle(frame, 0x00, 1);       // no content size, not single-segment, no checksum
    // A windowLog of 27 gives 17 << 3 = 136; the largest, 41, gives 248 and still fits the byte.
    PutLittle(frame, static_cast<std::uint64_t>(windowLog - 10) << 3, 1); // window descriptor: exponent, mantissa 0
    // Bit 0 marks the last block, bits 1 and 2 stay zero for raw, and the size starts at bit 3: 5
    // bytes give 41. The size check above keeps this within three bytes.
    PutLittle(frame, 1 | (content.size() << 3), 3);                       // the last block, raw
    return frame + content;
}

std::string Compress(std::uint16_t method, const std::string& content)
{
    switch (method)
    {
    case 0: return content;
    case 8: return Deflate(content);
    case 12: return Bzip2(content, 1);
    case 14: return Lzma(content, true, 64 << 10);
    case 93: return Zstd(content);
    case 95: return Xz(content, 0);
    default: throw std::runtime_error("Compress: method " + std::to_string(method));
    }
}
