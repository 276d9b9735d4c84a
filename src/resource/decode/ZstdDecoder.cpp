#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced, ZSTD_getFrameHeader
#include "decode/Decoder.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <new>

namespace assetloader::detail
{
namespace
{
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

// Zstandard frames as the zstd tool reads them: one or more, skippable ones
// included. Each frame's window is judged from its header before anything is
// decoded, on every route alike: one larger than the loader allows is
// refused. Where a whole frame and its whole content's room are at hand,
// libzstd decodes it in one pass with no window of its own.
class ZstdDecoder final : public Decoder
{
public:
    ZstdDecoder() : m_context(ZSTD_createDCtx_advanced(ZSTD_customMem{Allocate, Free, nullptr}))
    {
        if (!m_context)
            throw std::bad_alloc();
        int windowLog = 0;
        while ((std::uint64_t{1} << windowLog) < MaxWindow)
            ++windowLog;
        ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, windowLog);
    }

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                      std::size_t& outLength) override
    {
        if (m_atFrameStart && inLength > 0)
        {
            ZSTD_frameHeader header{};
            const std::size_t need = ZSTD_getFrameHeader(&header, in, inLength);
            if (ZSTD_isError(need))
                return ZSTD_getErrorCode(need) == ZSTD_error_frameParameter_windowTooLarge ? DecodeStep::WindowTooLarge
                                                                                           : DecodeStep::Broken;
            // A header cut by the end of the input buffer: libzstd keeps its
            // first bytes, and checks its window against windowLogMax itself.
            if (need > 0 && inputEnds)
                return DecodeStep::Broken;
            if (need == 0 && header.frameType == ZSTD_frame && header.windowSize > MaxWindow)
                return DecodeStep::WindowTooLarge;
            m_atFrameStart = false;
        }
        ZSTD_inBuffer input{in, inLength, 0};
        ZSTD_outBuffer output{out, outLength, 0};
        const std::size_t result = ZSTD_decompressStream(m_context.get(), &output, &input);
        in += input.pos;
        inLength -= input.pos;
        out += output.pos;
        outLength -= output.pos;
        if (ZSTD_isError(result))
        {
            if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation)
                throw std::bad_alloc();
            return ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge ? DecodeStep::WindowTooLarge
                                                                                         : DecodeStep::Broken;
        }
        if (result != 0)
            return DecodeStep::Going;
        // A frame is done and flushed; another may follow.
        m_atFrameStart = true;
        return inLength == 0 && inputEnds ? DecodeStep::Ended : DecodeStep::Going;
    }

private:
    std::unique_ptr<ZSTD_DCtx, ContextFree> m_context;
    bool m_atFrameStart = true;
};
} // namespace

std::unique_ptr<Decoder> MakeZstdDecoder()
{
    return std::make_unique<ZstdDecoder>();
}
} // namespace assetloader::detail
