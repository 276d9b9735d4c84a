/*
 * Computes the CRC-32 through libdeflate, whose start value and chaining already match zlib's, so
 * nothing is converted.
 */
#include "checksum/Crc32.hpp"

#include <libdeflate.h>

namespace assetloader::detail
{
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size));
}

const char* Crc32Implementation()
{
    return "libdeflate";
}
} // namespace assetloader::detail
