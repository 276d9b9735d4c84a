#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced, ZSTD_getFrameHeader, ZSTD_d_stableOutBuffer
#include "decode/Decoder.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace assetloader::detail
{
namespace
{
// The window libzstd may keep of its own: MaxWindow, as a power of two.
constexpr int WindowLogMax = 26;
static_assert(std::uint64_t{1} << WindowLogMax == MaxWindow, "WindowLogMax is MaxWindow's");

// Frame starts kept at most (16 bytes each), spaced over the recorded size:
// a claim of any size keeps the points to 64 KiB.
constexpr std::uint64_t MaxPoints = 4096;

void* Allocate(void*, std::size_t size)
{
    return DecoderAllocate(size);
}

void Free(void*, void* block)
{
    DecoderFree(block);
}

struct ContextFree
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

DecodeStep ErrorStep(std::size_t error)
{
    switch (ZSTD_getErrorCode(error))
    {
    case ZSTD_error_memory_allocation: throw std::bad_alloc();
    case ZSTD_error_frameParameter_windowTooLarge: return DecodeStep::WindowTooLarge;
    default: return DecodeStep::Broken;
    }
}

// Zstandard frames as the zstd tool reads them: one or more, skippable ones
// included. Each frame's header is read before anything of it is decoded.
// A frame is decoded with a window of libzstd's own (at most 64 MiB) when
// its window is no larger than the entry, or else straight into a room of
// the entry's recorded size: its content's room when the route has it at
// hand, or one of the decoder's own, from which the bytes are handed out.
// No match reaches further back than the entry's content, so its size bounds
// the memory whatever window the frame declares; an entry above 64 MiB whose
// frame declares more is refused before anything is allocated.
class ZstdDecoder final : public Decoder
{
public:
    ZstdDecoder(std::uint64_t size, unsigned char* whole)
        : m_context(ZSTD_createDCtx_advanced(ZSTD_customMem{Allocate, Free, nullptr})), m_size(size),
          m_spacing(std::max(MinPointSpacing, size / MaxPoints + 1)), m_room(whole)
    {
        if (!m_context)
            throw std::bad_alloc();
    }

    // Where a frame begins is a restart point: frames are decoded apart.
    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                      std::size_t& outLength) override
    {
        const std::size_t inBefore = inLength;
        const DecodeStep step = Step(in, inLength, inputEnds, out, outLength);
        m_in += inBefore - inLength;
        const std::uint64_t last = m_points.empty() ? 0 : m_points.back().out;
        if (step == DecodeStep::Going && m_atFrameStart && m_headerLength == 0 && m_decoded < m_size &&
            m_decoded >= last + m_spacing && m_points.size() < MaxPoints)
            m_points.push_back({m_in, m_decoded});
        return step;
    }

    // At a frame's start, with nothing of the frame before it left to hand
    // out. The whole route, which decodes into the content's own room, never
    // begins again.
    bool Restart(const RestartPoint* point) override
    {
        if (m_room && !m_ownRoom)
            return false;
        m_handed = m_roomEnd = 0;
        m_intoRoom = false;
        m_atFrameStart = true;
        m_headerLength = 0;
        m_framesDone = point ? 1 : 0;
        m_in = point ? point->in : 0;
        m_decoded = point ? point->out : 0;
        return true;
    }

    // Each frame's length from its header and its blocks' headers, as
    // ZSTD_findFrameCompressedSize finds it; skippable frames stepped over.
    // A frame without its content size, or with a window the decode would
    // refuse, ends the walk.
    void FindPointsAhead(const RegularFile& file, std::uint64_t start, std::uint64_t compressedSize) override
    {
        std::vector<RestartPoint> points;
        std::uint64_t content = 0;
        for (std::uint64_t at = 0; at < compressedSize && content < m_size;)
        {
            unsigned char header[ZSTD_FRAMEHEADERSIZE_MAX] = {};
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, compressedSize - at));
            if (file.ReadAt(start + at, header, want) != want)
                break;
            ZSTD_frameHeader frame{};
            if (ZSTD_getFrameHeader(&frame, header, want) != 0)
                break;
            if (frame.frameType == ZSTD_skippableFrame)
            {
                at += frame.headerSize + std::uint64_t{frame.frameContentSize};
                continue;
            }
            if (frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || frame.frameContentSize > m_size - content ||
                (frame.windowSize > MaxWindow && m_size > MaxWindow))
                break;
            const std::uint64_t last = points.empty() ? 0 : points.back().out;
            if (content > 0 && content >= last + m_spacing && points.size() < MaxPoints)
                points.push_back({at, content});
            const std::uint64_t blocks = FrameBlocksEnd(file, start, at + frame.headerSize, compressedSize);
            if (blocks == 0)
                break;
            at = blocks + (frame.checksumFlag ? 4 : 0);
            content += frame.frameContentSize;
        }
        if (points.size() > m_points.size())
            m_points = std::move(points);
    }

private:
    // Past the last block of a frame whose first block header is at `at`;
    // 0 where a header cannot be read or is of the reserved type.
    static std::uint64_t FrameBlocksEnd(const RegularFile& file, std::uint64_t start, std::uint64_t at,
                                        std::uint64_t compressedSize)
    {
        for (;;)
        {
            unsigned char bytes[3] = {};
            if (compressedSize - at < 3 || file.ReadAt(start + at, bytes, 3) != 3)
                return 0;
            const std::uint32_t block = bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
            const std::uint32_t type = block >> 1 & 3;
            if (type == 3)
                return 0;
            at += 3 + (type == 1 ? 1 : block >> 3);
            if (at > compressedSize)
                return 0;
            if (block & 1)
                return at;
        }
    }

    DecodeStep Step(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                    std::size_t& outLength)
    {
        HandOut(out, outLength);
        if (m_handed < m_roomEnd)
            return DecodeStep::Going; // `out` is full
        if (m_atFrameStart)
        {
            if (m_headerLength == 0 && inLength == 0)
                return !inputEnds ? DecodeStep::Going : m_framesDone > 0 ? DecodeStep::Ended : DecodeStep::Broken;
            const DecodeStep started = StartFrame(in, inLength, inputEnds, out, outLength);
            if (started != DecodeStep::Going || (m_atFrameStart && m_headerLength > 0))
                return started;
        }
        if (!m_atFrameStart)
            if (const DecodeStep step = Run(in, inLength, out, outLength); step != DecodeStep::Going)
                return step;
        if (!m_atFrameStart)
            return DecodeStep::Going;
        // A frame is done and handed out; another may follow.
        ++m_framesDone;
        return inLength == 0 && inputEnds && m_handed == m_roomEnd ? DecodeStep::Ended : DecodeStep::Going;
    }

    // Gathers the frame's header, judges its window, sets libzstd to decode
    // the frame as said above and hands it the header.
    DecodeStep StartFrame(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                          std::size_t& outLength)
    {
        ZSTD_frameHeader header{};
        for (;;)
        {
            const std::size_t need = ZSTD_getFrameHeader(&header, m_header, m_headerLength);
            if (ZSTD_isError(need))
                return ErrorStep(need);
            if (need == 0)
                break;
            if (need <= m_headerLength)
                return DecodeStep::Broken;
            const std::size_t take = std::min(inLength, need - m_headerLength);
            if (take == 0)
                return inputEnds ? DecodeStep::Broken : DecodeStep::Going;
            std::memcpy(m_header + m_headerLength, in, take);
            m_headerLength += take;
            in += take;
            inLength -= take;
        }
        const bool frame = header.frameType == ZSTD_frame;
        if (frame && header.windowSize > MaxWindow && m_size > MaxWindow)
            return DecodeStep::WindowTooLarge;
        m_intoRoom = m_room != nullptr || (frame && header.windowSize > m_size);
        if (m_intoRoom && !m_room)
        {
            m_ownRoom.reset(new unsigned char[static_cast<std::size_t>(m_size)]);
            m_room = m_ownRoom.get();
        }
        if (m_ownRoom)
            m_handed = m_roomEnd = 0; // all handed out: the frame is decoded from the room's start
        ZSTD_DCtx* context = m_context.get();
        if (ZSTD_isError(ZSTD_DCtx_reset(context, ZSTD_reset_session_only)) ||
            ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, m_intoRoom ? 1 : 0)) ||
            ZSTD_isError(
                ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, m_intoRoom ? ZSTD_WINDOWLOG_MAX : WindowLogMax)))
            return DecodeStep::Broken;
        m_atFrameStart = false;
        const unsigned char* kept = m_header;
        std::size_t keptLength = m_headerLength;
        m_headerLength = 0;
        const DecodeStep fed = Run(kept, keptLength, out, outLength);
        return fed == DecodeStep::Going && keptLength > 0 ? DecodeStep::Broken : fed;
    }

    // One ZSTD_decompressStream; the end of a frame sets m_atFrameStart.
    DecodeStep Run(const unsigned char*& in, std::size_t& inLength, unsigned char*& out, std::size_t& outLength)
    {
        ZSTD_inBuffer input{in, inLength, 0};
        std::size_t result = 0;
        if (m_intoRoom)
        {
            ZSTD_outBuffer room{m_room, static_cast<std::size_t>(m_size), m_roomEnd};
            result = ZSTD_decompressStream(m_context.get(), &room, &input);
            m_decoded += room.pos - m_roomEnd;
            m_roomEnd = room.pos;
            HandOut(out, outLength);
        }
        else
        {
            ZSTD_outBuffer output{out, outLength, 0};
            result = ZSTD_decompressStream(m_context.get(), &output, &input);
            m_decoded += output.pos;
            out += output.pos;
            outLength -= output.pos;
        }
        in += input.pos;
        inLength -= input.pos;
        // The room is the entry's size: what does not fit is more than that.
        if (ZSTD_isError(result))
            return m_intoRoom && ZSTD_getErrorCode(result) == ZSTD_error_dstSize_tooSmall ? DecodeStep::TooLong
                                                                                          : ErrorStep(result);
        m_atFrameStart = result == 0;
        return DecodeStep::Going;
    }

    // What the room holds beyond what was handed out, into `out`; the
    // content's own room is written in place.
    void HandOut(unsigned char*& out, std::size_t& outLength)
    {
        const std::size_t length = std::min(outLength, m_roomEnd - m_handed);
        if (length == 0)
            return;
        if (out != m_room + m_handed)
            std::memcpy(out, m_room + m_handed, length);
        m_handed += length;
        out += length;
        outLength -= length;
    }

    std::unique_ptr<ZSTD_DCtx, ContextFree> m_context;
    std::uint64_t m_size;
    std::uint64_t m_spacing;                    // of the restart points, in content
    unsigned char* m_room;                      // the entry's content, m_size bytes, or null
    std::unique_ptr<unsigned char[]> m_ownRoom; // m_room when the route has none
    std::size_t m_roomEnd = 0;                  // what libzstd decoded into the room
    std::size_t m_handed = 0;                   // of which went out
    bool m_intoRoom = false;                    // this frame is decoded into the room
    bool m_atFrameStart = true;
    unsigned char m_header[ZSTD_FRAMEHEADERSIZE_MAX] = {};
    std::size_t m_headerLength = 0; // of a header still coming in
    std::uint64_t m_framesDone = 0;
    std::uint64_t m_in = 0;      // compressed bytes taken since the stream's start
    std::uint64_t m_decoded = 0; // content bytes libzstd gave
};
} // namespace

std::unique_ptr<Decoder> MakeZstdDecoder(std::uint64_t size, unsigned char* whole)
{
    return std::make_unique<ZstdDecoder>(size, whole);
}
} // namespace assetloader::detail
