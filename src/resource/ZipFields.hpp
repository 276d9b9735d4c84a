#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Little-endian fields of ZIP records, and what they share.
namespace zip
{
constexpr std::uint32_t Placeholder = 0xffffffff; // "the value is in the Zip64 field"

inline std::uint16_t U16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
inline std::uint32_t U32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(U16(bytes) | static_cast<std::uint32_t>(U16(bytes + 2)) << 16);
}
inline std::uint64_t U64(const unsigned char* bytes)
{
    return U32(bytes) | static_cast<std::uint64_t>(U32(bytes + 4)) << 32;
}

// Replaces each of `values` that is a placeholder, in the order given, with the
// next 8 bytes of the Zip64 field in `extra`. False when a placeholder has no
// value there, or the extra fields run past `length`.
bool ResolveZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> values);
} // namespace zip
