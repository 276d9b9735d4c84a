#include "decode/Decoder.hpp"

#include <bzlib.h>

#include <algorithm>
#include <new>

namespace assetloader::detail
{
namespace
{
void* Allocate(void*, int items, int size)
{
    return DecoderAllocate(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}

void Free(void*, void* block)
{
    DecoderFree(block);
}

// One bzip2 stream, as Python's zipfile reads an entry: what follows its end
// is trailing bytes. Its memory is at most about 3.6 MiB (900 kB blocks);
// libbz2's small mode would save a third of that at half the speed, so it is
// not used.
class Bzip2Decoder final : public Decoder
{
public:
    Bzip2Decoder()
    {
        m_stream.bzalloc = Allocate;
        m_stream.bzfree = Free;
        if (BZ2_bzDecompressInit(&m_stream, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }

    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&m_stream); }

    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool, unsigned char*& out,
                      std::size_t& outLength) override
    {
        constexpr std::size_t Most = 1u << 30; // libbz2 counts in unsigned int
        const auto inChunk = static_cast<unsigned>(std::min(inLength, Most));
        const auto outChunk = static_cast<unsigned>(std::min(outLength, Most));
        m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        m_stream.avail_in = inChunk;
        m_stream.next_out = reinterpret_cast<char*>(out);
        m_stream.avail_out = outChunk;
        const int result = BZ2_bzDecompress(&m_stream);
        in += inChunk - m_stream.avail_in;
        inLength -= inChunk - m_stream.avail_in;
        out += outChunk - m_stream.avail_out;
        outLength -= outChunk - m_stream.avail_out;
        switch (result)
        {
        case BZ_OK: return DecodeStep::Going;
        case BZ_STREAM_END: return DecodeStep::Ended;
        case BZ_MEM_ERROR: throw std::bad_alloc();
        default: return DecodeStep::Broken;
        }
    }

private:
    bz_stream m_stream{};
};
} // namespace

std::unique_ptr<Decoder> MakeBzip2Decoder()
{
    return std::make_unique<Bzip2Decoder>();
}
} // namespace assetloader::detail
