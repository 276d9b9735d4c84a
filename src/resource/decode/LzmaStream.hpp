#pragma once

#include "decode/Decoder.hpp"

#include <lzma.h>

#include <algorithm>
#include <new>

namespace assetloader::detail
{
// A liblzma stream (LZMA or xz) with its memory from operator new, ended once.
class LzmaStream
{
public:
    LzmaStream() { m_stream.allocator = Allocator(); }
    ~LzmaStream() { lzma_end(&m_stream); }

    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    lzma_stream* Get() { return &m_stream; }

    // What liblzma's other objects (filter options, index hashes) are given.
    static const lzma_allocator* Allocator()
    {
        static const lzma_allocator allocator{Allocate, Free, nullptr};
        return &allocator;
    }

    // One lzma_code, its result said as a step. LZMA_BUF_ERROR (no progress
    // possible) is Going: the caller sees that nothing moved.
    DecodeStep Code(const unsigned char*& in, std::size_t& inLength, lzma_action action, unsigned char*& out,
                    std::size_t& outLength)
    {
        m_stream.next_in = in;
        m_stream.avail_in = inLength;
        m_stream.next_out = out;
        m_stream.avail_out = outLength;
        const lzma_ret result = lzma_code(&m_stream, action);
        in = m_stream.next_in;
        inLength = m_stream.avail_in;
        out = m_stream.next_out;
        outLength = m_stream.avail_out;
        switch (result)
        {
        case LZMA_OK:
        case LZMA_BUF_ERROR: return DecodeStep::Going;
        case LZMA_STREAM_END: return DecodeStep::Ended;
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        case LZMA_MEMLIMIT_ERROR: return DecodeStep::WindowTooLarge;
        default: return DecodeStep::Broken;
        }
    }

private:
    static void* Allocate(void*, std::size_t items, std::size_t size)
    {
        return items != 0 && size > SIZE_MAX / items ? nullptr : DecoderAllocate(items * size);
    }
    static void Free(void*, void* block) { DecoderFree(block); }

    lzma_stream m_stream = LZMA_STREAM_INIT;
};
} // namespace assetloader::detail
