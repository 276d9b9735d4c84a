#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Little-endian fields of ZIP records, and what they share.
namespace zip
{
constexpr std::uint32_t Placeholder = 0xffffffff; // "the value is in the Zip64 field"
constexpr std::uint16_t EncryptedFlag = 0x0001;
constexpr std::uint16_t DataDescriptorFlag = 0x0008;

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

// The data of the Zip64 field among the extra fields in `extra` and its size,
// or null when there is none or the fields run past `length`.
const unsigned char* FindZip64Field(const unsigned char* extra, std::size_t length, std::size_t& size);

// A central header's Zip64 field holds a value for each placeholder only, in
// this order. Replaces each of `values` that is a placeholder with the next 8
// bytes of the field; false when one has no value there.
bool ResolveZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> values);
} // namespace zip
