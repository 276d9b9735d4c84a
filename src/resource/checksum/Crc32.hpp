#pragma once

// checksum/: the CRC-32 the loader checks entries with (ZIP's, zlib's). One
// unit implements it, picked by the build: Intel's ISA-L where it was found
// (Crc32Isal), libdeflate's otherwise (Crc32Libdeflate). Both give zlib's
// values. Beside it, the CRC kept over bytes read in any order
// (CrcCoverage), which every reader of a stream feeds.

#include <cstddef>
#include <cstdint>

namespace assetloader::detail
{
// zlib's crc32(crc, data, size): `crc` is 0 to start, or the CRC-32 of the
// bytes before these, which the result then continues.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// Which unit the build compiled in: "ISA-L" or "libdeflate", the words of
// CMake's ASSET_LOADER_CRC32.
const char* Crc32Implementation();
} // namespace assetloader::detail
