#include "decode/Decoder.hpp"

#include "content/Method.hpp"

#include <cstdint>
#include <new>

namespace assetloader::detail
{
namespace
{
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;

bool HasDecoder(std::uint16_t method)
{
    return method == method::Deflated || method == method::Bzip2 || method == method::Lzma ||
           method == method::Zstandard || method == method::Xz;
}
} // namespace

// A stored entry is as long as its data and a deflated one at most 1032
// times. The other methods' ratios have no useful bound (a bzip2 run or a
// Zstandard RLE block expands by thousands): their claims are held to the
// data by the read.
Refusal CheckMethod(std::uint16_t method, std::uint64_t size, std::uint64_t compressedSize)
{
    if (method != method::Stored && !HasDecoder(method))
        return Refusal::UnsupportedMethod;
    if (size >= SIZE_MAX || compressedSize >= SIZE_MAX)
        return Refusal::TooLarge;
    bool possible = true;
    if (method == method::Stored)
        possible = size == compressedSize;
    else if (method == method::Deflated)
        possible = size / MaxDeflateRatio + (size % MaxDeflateRatio != 0) <= compressedSize;
    return possible ? Refusal::None : Refusal::ImpossibleSizes;
}

std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint64_t size, unsigned char* whole)
{
    switch (method)
    {
    case method::Deflated: return MakeDeflateDecoder(size);
    case method::Bzip2: return MakeBzip2Decoder();
    case method::Lzma: return MakeLzmaDecoder(size);
    case method::Zstandard: return MakeZstdDecoder(size, whole);
    case method::Xz: return MakeXzDecoder(size);
    default: return nullptr;
    }
}

Refusal MethodRefusal(std::uint16_t method, Refusal decoded)
{
    if (method != method::Deflated)
        return decoded;
    switch (decoded)
    {
    case Refusal::DecodeBroken: return Refusal::DeflateBroken;
    case Refusal::DecodeWrongSize: return Refusal::DeflateWrongSize;
    case Refusal::DecodeEndsEarly: return Refusal::DeflateEndsEarly;
    default: return decoded;
    }
}

void* DecoderAllocate(std::size_t size)
{
    return ::operator new(size, std::nothrow);
}

void DecoderFree(void* block)
{
    ::operator delete(block);
}
} // namespace assetloader::detail
