#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"

#include <new>

namespace assetloader::detail
{
namespace
{
// Room for liblzma's own state beside the largest dictionary allowed.
constexpr std::uint64_t MemoryBeyondWindow = 1 << 20;

// An .xz stream as the xz tool reads one: concatenated streams and stream
// padding included, every block's check verified. The dictionary is declared
// in each block's header and cannot be made smaller, so liblzma's memory
// limit refuses one larger than the loader allows.
class XzDecoder final : public Decoder
{
public:
    XzDecoder()
    {
        switch (lzma_stream_decoder(m_stream.Get(), MaxWindow + MemoryBeyondWindow, LZMA_CONCATENATED))
        {
        case LZMA_OK: break;
        default: throw std::bad_alloc();
        }
    }

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                      std::size_t& outLength) override
    {
        return m_stream.Code(in, inLength, inputEnds ? LZMA_FINISH : LZMA_RUN, out, outLength);
    }

private:
    LzmaStream m_stream;
};
} // namespace

std::unique_ptr<Decoder> MakeXzDecoder()
{
    return std::make_unique<XzDecoder>();
}
} // namespace assetloader::detail
