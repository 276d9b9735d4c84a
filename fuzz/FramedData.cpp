/*
 * Packs content so that decoding can start at any frame, except where deflate pieces are asked to
 * refer back. CompressInFrames checks its arguments and hands over to one packer, which returns
 * the entry's whole data. The table of frames goes to centralExtra for deflate, behind the frames
 * for Zstandard and into the block headers for xz. A library failure throws, and the unique_ptr
 * owners release the encoder on the way out.
 */
#include "FramedData.hpp"

#include "ZipBuilder.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{
constexpr std::uint32_t SkippableMagic = 0x184d2a5e;

// The stream is a local of the function that owns it, so the deleter ends only what zlib allocated
// and leaves the struct alone.
struct DeflateEnd
{
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

struct ZstdFree
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

struct LzmaEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

std::string DeflateFrames(const std::string& content, std::uint32_t frameSize, std::string& centralExtra,
                          bool referBack)
{
    // Negative window bits give raw deflate, without zlib's header and checksum, as a zip entry
    // holds it.
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::unique_ptr<z_stream, DeflateEnd> owner(&stream);
    std::string out, piece;
    std::vector<std::uint64_t> starts;
    std::size_t at = 0;
    // Runs once even for empty content, which still gets a final block and one start, 0.
    do
    {
        const std::size_t length = std::min<std::size_t>(frameSize, content.size() - at);
        const bool last = at + length == content.size();
        starts.push_back(out.size());
        // Each piece must come out of a single deflate call, so the buffer has room for the flush
        // marker beyond the bound.
        piece.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        // A full flush also drops the window, so the next piece inflates without this one.
        if (deflate(&stream, last        ? Z_FINISH
                             : referBack ? Z_SYNC_FLUSH
                                         : Z_FULL_FLUSH) != (last ? Z_STREAM_END : Z_OK) ||
            stream.avail_in != 0)
            throw std::runtime_error("deflate");
        out.append(piece, 0, piece.size() - stream.avail_out);
        at += length;
    } while (at < content.size());
    // The field: its ID and size, version 1, the frame size, then each start.
    centralExtra.clear();
    PutLittle(centralExtra, FrameFieldId, 2);
    // The size leaves out the four bytes of ID and size: 10000 bytes in frames of 4096 make three
    // starts, so 5 + 24 = 29.
    PutLittle(centralExtra, 5 + 8 * starts.size(), 2);
    centralExtra += '\1';
    PutLittle(centralExtra, frameSize, 4);
    for (const std::uint64_t start : starts)
        PutLittle(centralExtra, start, 8);
    return out;
}

std::string ZstdFrames(const std::string& content, std::uint32_t frameSize)
{
    // One context for every frame: making one a frame costs more than the frame.
    const std::unique_ptr<ZSTD_CCtx, ZstdFree> context(ZSTD_createCCtx());
    if (!context)
        throw std::bad_alloc();
    std::string out, table;
    std::uint32_t count = 0;
    std::size_t at = 0;
    do
    {
        const std::size_t length = std::min<std::size_t>(frameSize, content.size() - at);
        std::string frame(ZSTD_compressBound(length), '\0');
        const std::size_t written =
            ZSTD_compressCCtx(context.get(), frame.data(), frame.size(), content.data() + at, length, 1);
        if (ZSTD_isError(written))
            throw std::runtime_error("ZSTD_compress");
        out.append(frame, 0, written);
        PutLittle(table, written, 4);
        PutLittle(table, length, 4);
        ++count;
        at += length;
    } while (at < content.size());
    // The seek table: a skippable frame of each frame's two sizes, their
    // count, a descriptor of no checksums and the seekable magic number.
    PutLittle(out, SkippableMagic, 4);
    // The nine bytes are the count, the descriptor and the magic number: three frames give 24 + 9
    // = 33.
    PutLittle(out, table.size() + 9, 4);
    out += table;
    PutLittle(out, count, 4);
    out += '\0';
    PutLittle(out, SeekableMagic, 4);
    return out;
}

std::string XzFrames(const std::string& content, std::uint32_t frameSize)
{
    // Preset 0 with a dictionary no larger than a block: a decoder made for
    // each block then allocates no more than the block needs.
    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, 0))
        throw std::runtime_error("lzma_lzma_preset");
    lzma.dict_size = std::clamp<std::uint32_t>(frameSize, LZMA_DICT_SIZE_MIN, lzma.dict_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_mt options{};
    // One thread is enough: the threaded encoder is used because it cuts blocks at block_size and
    // records their sizes in the headers.
    options.threads = 1;
    options.block_size = frameSize;
    options.filters = filters;
    options.check = LZMA_CHECK_CRC32;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK)
        throw std::runtime_error("lzma_stream_encoder_mt");
    const std::unique_ptr<lzma_stream, LzmaEnd> owner(&stream);
    // The library's bound is for a single block, so each block adds 64 bytes for its header,
    // padding and index record.
    std::string out(lzma_stream_buffer_bound(content.size()) + (content.size() / frameSize + 1) * 64, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    lzma_ret result = LZMA_OK;
    // Stops with LZMA_OK if the buffer fills first, which the check below turns into a failure.
    while (result == LZMA_OK && stream.avail_out > 0)
        result = lzma_code(&stream, LZMA_FINISH);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("lzma_code");
    out.resize(out.size() - stream.avail_out);
    return out;
}
} // namespace

bool FramedMethod(std::uint16_t method)
{
    return method == 8 || method == 93 || method == 95;
}

std::string CompressInFrames(std::uint16_t method, const std::string& content, std::uint32_t frameSize,
                             std::string& centralExtra, bool referBack)
{
    // A frame size of 0 would keep the packers' loops from advancing and divide by zero in
    // XzFrames.
    if (frameSize == 0 || !FramedMethod(method))
        throw std::invalid_argument("CompressInFrames: deflate, Zstandard or xz, frames of some content");
    centralExtra.clear();
    if (method == 8)
        return DeflateFrames(content, frameSize, centralExtra, referBack);
    if (method == 93)
        return ZstdFrames(content, frameSize);
    return XzFrames(content, frameSize);
}
