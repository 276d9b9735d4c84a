#include "decode/Decoder.hpp"

#include "zip/ZipFormat.hpp"

#include <new>

namespace assetloader::detail
{
bool Decodable(std::uint16_t method)
{
    return method == zip::Bzip2 || method == zip::Lzma || method == zip::Zstandard || method == zip::Xz;
}

std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint64_t size, unsigned char* whole)
{
    switch (method)
    {
    case zip::Bzip2: return MakeBzip2Decoder();
    case zip::Lzma: return MakeLzmaDecoder(size);
    case zip::Zstandard: return MakeZstdDecoder(size, whole);
    case zip::Xz: return MakeXzDecoder(size);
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
