#include "inflate/Inflate.hpp"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace assetloader::detail
{
namespace
{
struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};
} // namespace

// The sizes are known before reading, which is what libdeflate's whole-buffer
// decompressor is made for; it inflates a 100 KB entry in about a quarter of
// zlib's time.
Refusal InflateWhole(const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize)
{
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t used = 0, produced = 0;
    switch (libdeflate_deflate_decompress_ex(decompressor.get(), in, inSize, out, outSize, &used, &produced))
    {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Refusal::DeflateWrongSize;
    default: return Refusal::DeflateBroken;
    }
    return DeflateEnd(produced, outSize, used, inSize);
}
} // namespace assetloader::detail
