#include "decode/Decoder.hpp"

#include "content/Method.hpp"

#include <cstdint>
#include <new>

namespace assetloader::detail
{
bool Decodable(std::uint16_t method)
{
    return method == method::Bzip2 || method == method::Lzma || method == method::Zstandard || method == method::Xz;
}

namespace
{
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;
} // namespace

// A stored entry is as long as its data and a deflated one at most 1032
// times. The other methods' ratios have no useful bound (a bzip2 run or a
// Zstandard RLE block expands by thousands): their claims are held to the
// data by the read.
Refusal CheckMethod(std::uint16_t method, std::uint64_t size, std::uint64_t compressedSize)
{
    if (method != method::Stored && method != method::Deflated && !Decodable(method))
        return Refusal::UnsupportedMethod;
    if (size >= SIZE_MAX || compressedSize >= SIZE_MAX)
        return Refusal::TooLarge;
    if (Decodable(method))
        return Refusal::None;
    const bool possible = method == method::Stored
                              ? size == compressedSize
                              : size / MaxDeflateRatio + (size % MaxDeflateRatio != 0) <= compressedSize;
    return possible ? Refusal::None : Refusal::ImpossibleSizes;
}

std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint64_t size, unsigned char* whole)
{
    switch (method)
    {
    case method::Bzip2: return MakeBzip2Decoder();
    case method::Lzma: return MakeLzmaDecoder(size);
    case method::Zstandard: return MakeZstdDecoder(size, whole);
    case method::Xz: return MakeXzDecoder(size);
    default: return nullptr;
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
