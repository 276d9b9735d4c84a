#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader, ZSTD_createDCtx_advanced
#include "decode/Frames.hpp"

#include "checksum/Crc32.hpp"
#include "checksum/CrcCoverage.hpp"
#include "content/Method.hpp"
#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"
#include "pool/Pool.hpp"

#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace assetloader::detail
{
namespace
{
// A task decodes frames one after another until it has this much content:
// frames smaller than that would cost more in handing out than they gain.
constexpr std::uint64_t MinTaskSize = 512 << 10;

// A full flush ends in an empty stored block, whose lengths are these bytes.
constexpr unsigned char FullFlush[4] = {0x00, 0x00, 0xff, 0xff};
// An empty final block of fixed codes: what a frame that ends in a full
// flush is given to end as a stream of its own, for libdeflate, which wants
// one (it inflates a frame in about half zlib's time). Were the frame's last
// block to end anywhere but at its last byte, these bits would be read as a
// block of the reserved type.
constexpr unsigned char EmptyFinalBlock[2] = {0x03, 0x00};

// The frames tile the content in order, and lie in order within the data;
// a deflate entry's tile the data as well.
bool InOrder(std::uint16_t method, const FrameTable& frames, std::size_t length, std::uint64_t size)
{
    std::uint64_t content = 0, data = 0;
    for (const Frame& frame : frames)
    {
        if (frame.contentStart != content || frame.size > size - content || frame.start < data ||
            frame.start > length || frame.compressedSize > length - frame.start || frame.compressedSize == 0)
            return false;
        if (method == method::Deflated && frame.start != data)
            return false;
        content += frame.size;
        data = frame.start + frame.compressedSize;
    }
    return content == size && (method != method::Deflated || data == length);
}

// Between Zstandard frames and after the last, only skippable frames (a seek
// table's among them), which decode to nothing.
bool SkippableOnly(const unsigned char* data, std::uint64_t from, std::uint64_t to)
{
    while (from < to)
    {
        const auto left = static_cast<std::size_t>(to - from);
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, data + from, left) != 0 || header.frameType != ZSTD_skippableFrame)
            return false;
        const std::size_t length = ZSTD_findFrameCompressedSize(data + from, left);
        if (ZSTD_isError(length) || length == 0 || length > left)
            return false;
        from += length;
    }
    return true;
}

bool ZstdGapsSkippable(const unsigned char* data, std::size_t length, const FrameTable& frames)
{
    std::uint64_t at = 0;
    for (const Frame& frame : frames)
    {
        if (!SkippableOnly(data, at, frame.start))
            return false;
        at = frame.start + frame.compressedSize;
    }
    return SkippableOnly(data, at, length);
}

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

// What one task keeps from frame to frame.
struct Decoders
{
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> deflate;
    std::vector<unsigned char> ended; // a deflate frame with its final block
    std::unique_ptr<ZSTD_DCtx, ContextFree> zstd;
};

bool DeflateFrame(Decoders& decoders, const unsigned char* in, std::size_t inSize, bool last, unsigned char* out,
                  std::size_t outSize)
{
    if (!decoders.deflate)
        decoders.deflate.reset(libdeflate_alloc_decompressor());
    if (!decoders.deflate)
        throw std::bad_alloc();
    if (!last)
    {
        if (inSize < sizeof FullFlush || std::memcmp(in + inSize - sizeof FullFlush, FullFlush, sizeof FullFlush) != 0)
            return false;
        decoders.ended.assign(in, in + inSize);
        decoders.ended.insert(decoders.ended.end(), std::begin(EmptyFinalBlock), std::end(EmptyFinalBlock));
        in = decoders.ended.data();
        inSize = decoders.ended.size();
    }
    std::size_t used = 0, produced = 0;
    return libdeflate_deflate_decompress_ex(decoders.deflate.get(), in, inSize, out, outSize, &used, &produced) ==
               LIBDEFLATE_SUCCESS &&
           used == inSize && produced == outSize;
}

// One frame, found by its header's walk: libzstd checks its content size
// and its checksum, if it has one.
bool ZstdFrame(Decoders& decoders, const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize)
{
    if (!decoders.zstd)
        decoders.zstd.reset(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdFree, nullptr}));
    if (!decoders.zstd)
        throw std::bad_alloc();
    if (ZSTD_findFrameCompressedSize(in, inSize) != inSize)
        return false;
    const std::size_t produced = ZSTD_decompressDCtx(decoders.zstd.get(), out, outSize, in, inSize);
    return !ZSTD_isError(produced) && produced == outSize;
}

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

// One block, which the index puts here. Its dictionary is allocated at the
// block's own size at most: no match of a block decoded alone reaches
// further back than its start. Its unpadded size, for the index's check.
bool XzBlock(lzma_check check, const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
             std::uint64_t& unpadded)
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(in[0]);
    if (in[0] == 0 || block.header_size > inSize)
        return false;
    const lzma_ret header = lzma_block_header_decode(&block, LzmaStream::Allocator(), in);
    if (header == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (header != LZMA_OK)
        return false;
    const FilterOptions owner(filters);
    for (lzma_filter* filter = filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
        if (filter->id == LZMA_FILTER_LZMA2 || filter->id == LZMA_FILTER_LZMA1)
        {
            auto* options = static_cast<lzma_options_lzma*>(filter->options);
            if (options->dict_size > MaxWindow && outSize > MaxWindow)
                return false;
            options->dict_size = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(outSize, LZMA_DICT_SIZE_MIN)));
        }
    if (block.uncompressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != outSize)
        return false;
    block.uncompressed_size = outSize;
    std::size_t inAt = block.header_size, outAt = 0;
    const lzma_ret result =
        lzma_block_buffer_decode(&block, LzmaStream::Allocator(), in, &inAt, inSize, out, &outAt, outSize);
    if (result == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (result != LZMA_OK || inAt != inSize || outAt != outSize)
        return false;
    unpadded = lzma_block_unpadded_size(&block);
    return unpadded != 0;
}

struct IndexHashEnd
{
    void operator()(lzma_index_hash* hash) const { lzma_index_hash_end(hash, LzmaStream::Allocator()); }
};

// The index after the last block must list exactly the blocks decoded, as
// the xz tool checks it.
bool XzIndexMatches(const unsigned char* data, std::size_t length, std::uint64_t indexStart,
                    const std::vector<std::uint64_t>& unpadded, const FrameTable& frames)
{
    const std::unique_ptr<lzma_index_hash, IndexHashEnd> hash(lzma_index_hash_init(nullptr, LzmaStream::Allocator()));
    if (!hash)
        throw std::bad_alloc();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (lzma_index_hash_append(hash.get(), unpadded[i], frames[i].size) != LZMA_OK)
            return false;
    if (length < LZMA_STREAM_HEADER_SIZE || indexStart > length - LZMA_STREAM_HEADER_SIZE)
        return false;
    std::size_t at = static_cast<std::size_t>(indexStart);
    const std::size_t end = length - LZMA_STREAM_HEADER_SIZE;
    return lzma_index_hash_decode(hash.get(), data, &at, end) == LZMA_STREAM_END && at == end &&
           lzma_index_hash_size(hash.get()) == end - indexStart;
}

// Tasks of consecutive frames; each decodes its own into their pieces of the
// content and keeps their CRCs. A frame that fails stops the batch.
class FrameBatch final : public Batch
{
public:
    FrameBatch(std::uint16_t method, lzma_check check, const unsigned char* data, const FrameTable& frames,
               std::vector<std::size_t> firsts, unsigned char* out)
        : Batch(firsts.size() - 1, std::max(1u, PoolThreads() - 1)), crcs(frames.size()), unpadded(frames.size()),
          m_method(method), m_check(check), m_data(data), m_frames(frames), m_firsts(std::move(firsts)), m_out(out)
    {
    }

    std::atomic<bool> failed{false};
    // Each written by its frame's task alone, read once the batch has settled.
    std::vector<std::uint32_t> crcs;
    std::vector<std::uint64_t> unpadded;

private:
    void Run(std::size_t task) override
    {
        Decoders decoders;
        for (std::size_t i = m_firsts[task]; i < m_firsts[task + 1] && !failed; ++i)
        {
            const Frame& frame = m_frames[i];
            const unsigned char* in = m_data + frame.start;
            const auto inSize = static_cast<std::size_t>(frame.compressedSize);
            unsigned char* out = m_out + frame.contentStart;
            const auto outSize = static_cast<std::size_t>(frame.size);
            bool decoded = false;
            switch (m_method)
            {
            case method::Deflated:
                decoded = DeflateFrame(decoders, in, inSize, i + 1 == m_frames.size(), out, outSize);
                break;
            case method::Zstandard: decoded = ZstdFrame(decoders, in, inSize, out, outSize); break;
            case method::Xz: decoded = XzBlock(m_check, in, inSize, out, outSize, unpadded[i]); break;
            default: break;
            }
            if (!decoded)
                failed = true;
            else
                crcs[i] = Crc32(0, out, outSize);
        }
    }

    void Ran(std::size_t) override
    {
        if (failed)
            stopped = true;
    }

    const std::uint16_t m_method;
    const lzma_check m_check;
    const unsigned char* const m_data;
    const FrameTable& m_frames;
    const std::vector<std::size_t> m_firsts; // each task's first frame, and one past the last's
    unsigned char* const m_out;
};

std::vector<std::size_t> TaskFirsts(const FrameTable& frames)
{
    std::vector<std::size_t> firsts{0};
    std::uint64_t gathered = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        gathered += frames[i].size;
        if (gathered >= MinTaskSize || i + 1 == frames.size())
        {
            firsts.push_back(i + 1);
            gathered = 0;
        }
    }
    return firsts;
}
} // namespace

std::optional<std::uint32_t> DecodeFrames(std::uint16_t method, const unsigned char* data, std::size_t length,
                                          const FrameTable& frames, unsigned char* out, std::uint64_t size)
{
    if (frames.empty() || !InOrder(method, frames, length, size))
        return std::nullopt;
    if (method == method::Zstandard && !ZstdGapsSkippable(data, length, frames))
        return std::nullopt;
    lzma_check check = LZMA_CHECK_NONE;
    if (method == method::Xz)
    {
        lzma_stream_flags flags{};
        if (length < LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&flags, data) != LZMA_OK ||
            frames.front().start != LZMA_STREAM_HEADER_SIZE)
            return std::nullopt;
        check = flags.check;
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i].start != frames[i - 1].start + frames[i - 1].compressedSize)
                return std::nullopt;
    }
    const auto batch = std::make_shared<FrameBatch>(method, check, data, frames, TaskFirsts(frames), out);
    {
        auto lock = PoolLock();
        RunHere(lock, batch);
        if (batch->failure)
            std::rethrow_exception(batch->failure);
    }
    if (batch->failed)
        return std::nullopt;
    if (method == method::Xz &&
        !XzIndexMatches(data, length, frames.back().start + frames.back().compressedSize, batch->unpadded, frames))
        return std::nullopt;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
        crc = Crc32Combine(crc, batch->crcs[i], frames[i].size);
    return crc;
}
} // namespace assetloader::detail
