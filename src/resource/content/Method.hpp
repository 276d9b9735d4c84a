#pragma once

#include <cstdint>

// The methods an entry's data may be kept in, by the numbers ZIP's headers
// record. Which of them the loader reads, and how, is decode/'s to say.
namespace assetloader::detail::method
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
constexpr std::uint16_t Bzip2 = 12;
constexpr std::uint16_t Lzma = 14;
constexpr std::uint16_t Zstandard = 93;
constexpr std::uint16_t Xz = 95;
} // namespace assetloader::detail::method
