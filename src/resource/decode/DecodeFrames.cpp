#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader
#include "decode/Frames.hpp"

#include "checksum/Crc32.hpp"
#include "checksum/CrcCoverage.hpp"
#include "content/Method.hpp"
#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"
#include "pool/Pool.hpp"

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
    FrameBatch(std::uint16_t method, const unsigned char* data, std::size_t length, const FrameTable& frames,
               std::vector<std::size_t> firsts, unsigned char* out)
        : Batch(firsts.size() - 1, std::max(1u, PoolThreads() - 1)), crcs(frames.size()), unpadded(frames.size()),
          m_method(method), m_data(data), m_length(length), m_frames(frames), m_firsts(std::move(firsts)), m_out(out)
    {
    }

    std::atomic<bool> failed{false};
    // Each written by its frame's task alone, read once the batch has settled.
    std::vector<std::uint32_t> crcs;
    std::vector<std::uint64_t> unpadded;

private:
    void Run(std::size_t task) override
    {
        FrameDecoder decoder;
        for (std::size_t i = m_firsts[task]; i < m_firsts[task + 1] && !failed; ++i)
        {
            const Frame& frame = m_frames[i];
            unsigned char* out = m_out + frame.contentStart;
            if (decoder.Decode(m_method, m_data, m_length, frame, i + 1 == m_frames.size(), out, &unpadded[i]) !=
                Refusal::None)
                failed = true;
            else
                crcs[i] = Crc32(0, out, static_cast<std::size_t>(frame.size));
        }
    }

    void Ran(std::size_t) override
    {
        if (failed)
            stopped = true;
    }

    const std::uint16_t m_method;
    const unsigned char* const m_data;
    const std::size_t m_length;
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
    if (method == method::Xz)
    {
        if (frames.front().start != LZMA_STREAM_HEADER_SIZE)
            return std::nullopt;
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (frames[i].start != frames[i - 1].start + frames[i - 1].compressedSize)
                return std::nullopt;
    }
    const auto batch = std::make_shared<FrameBatch>(method, data, length, frames, TaskFirsts(frames), out);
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
