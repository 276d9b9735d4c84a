#include "checksum/Crc32.hpp"

// <isa-l/crc.h> where the install has it (Debian's), else the umbrella header.
#if __has_include(<isa-l/crc.h>)
#include <isa-l/crc.h>
#else
#include <isa-l.h>
#endif

namespace assetloader::detail
{
// crc32_gzip_refl inverts before and after, as zlib's crc32 does, so the
// values and the chaining are zlib's. It picks its SIMD version at run time.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

const char* Crc32Implementation()
{
    return "ISA-L";
}
} // namespace assetloader::detail
