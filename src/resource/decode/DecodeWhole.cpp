#include "decode/Decoder.hpp"

#include "content/Method.hpp"

#include <memory>

namespace assetloader::detail
{
namespace
{
// Decodes all of `in` into `out`, the content's room, which the decoder may
// fill in place, then, once that is full, into one byte more to see that the
// stream ends there: a byte more is the wrong size, input run out first a
// broken stream.
Refusal DecodeStreaming(std::uint16_t method, const unsigned char* in, std::size_t inSize, unsigned char* content,
                        std::size_t outSize)
{
    const std::unique_ptr<Decoder> decoder = MakeDecoder(method, outSize, content);
    unsigned char extra = 0;
    const unsigned char* next = in;
    std::size_t inLeft = inSize, produced = 0;
    for (;;)
    {
        const bool intoContent = produced < outSize;
        unsigned char* room = intoContent ? content + produced : &extra;
        std::size_t roomLength = intoContent ? outSize - produced : 1;
        const std::size_t roomBefore = roomLength, inBefore = inLeft;
        const DecodeStep step = decoder->Decode(next, inLeft, true, room, roomLength);
        produced += roomBefore - roomLength;
        if (produced > outSize)
            return Refusal::DecodeWrongSize;
        if (step == DecodeStep::Ended)
            return DecodeEnd(produced, outSize, inSize - inLeft, inSize);
        if (step != DecodeStep::Going)
            return StepRefusal(step);
        if (roomLength == roomBefore && inLeft == inBefore)
            return Refusal::DecodeBroken; // it needs more data than there is
    }
}
} // namespace

// Deflate goes to libdeflate, which is made for sizes known before reading
// and inflates a 100 KB entry in about a quarter of zlib's time; the other
// methods to their decoders, fed the whole input at once.
Refusal DecodeWhole(std::uint16_t method, const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
{
    auto* content = reinterpret_cast<unsigned char*>(out);
    const Refusal refusal = method == method::Deflated ? InflateWhole(in, inSize, content, outSize)
                                                       : DecodeStreaming(method, in, inSize, content, outSize);
    return MethodRefusal(method, refusal);
}
} // namespace assetloader::detail
