#include "decode/Decoder.hpp"

#include <memory>

namespace assetloader::detail
{
namespace
{
// Decodes all of `in` with `out` as the room for the content, then, once
// that is full, one byte at a time into `extra` to see that the stream ends
// there: a byte more is the wrong size, input run out first a broken stream.
Refusal DecodeAll(Decoder& decoder, const unsigned char* in, std::size_t inSize, unsigned char* out,
                  std::size_t outSize, std::uint64_t size, unsigned char* scratch, std::size_t scratchSize)
{
    const unsigned char* next = in;
    std::size_t inLeft = inSize;
    std::uint64_t produced = 0;
    for (;;)
    {
        const bool intoContent = out != nullptr && produced < outSize;
        unsigned char* room = intoContent ? out + produced : scratch;
        std::size_t roomLength = intoContent ? outSize - static_cast<std::size_t>(produced) : scratchSize;
        const std::size_t roomBefore = roomLength, inBefore = inLeft;
        const DecodeStep step = decoder.Decode(next, inLeft, true, room, roomLength);
        produced += roomBefore - roomLength;
        if (produced > size)
            return Refusal::DecodeWrongSize;
        if (step == DecodeStep::Ended)
            return DecodeEnd(produced, size, inSize - inLeft, inSize);
        if (step != DecodeStep::Going)
            return StepRefusal(step);
        if (roomLength == roomBefore && inLeft == inBefore)
            return Refusal::DecodeBroken; // it needs more data than there is
    }
}
} // namespace

Refusal DecodeWhole(std::uint16_t method, const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
{
    auto* content = reinterpret_cast<unsigned char*>(out);
    const std::unique_ptr<Decoder> decoder = MakeDecoder(method, outSize, content);
    unsigned char extra = 0;
    return DecodeAll(*decoder, in, inSize, content, outSize, outSize, &extra, 1);
}

Refusal DecodesTo(std::uint16_t method, const unsigned char* in, std::size_t inSize, std::uint64_t size)
{
    constexpr std::size_t BufferSize = 32 * 1024;
    const std::unique_ptr<Decoder> decoder = MakeDecoder(method, size);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[BufferSize]);
    return DecodeAll(*decoder, in, inSize, nullptr, 0, size, buffer.get(), BufferSize);
}
} // namespace assetloader::detail
