/*
 * Walks a header's extra fields, each an id, a size and that many bytes, to find the Zip64 one,
 * and replaces placeholder values with the 64-bit ones it holds.
 */
#include "zip/ZipFormat.hpp"

namespace assetloader::detail::zip
{
const unsigned char* FindZip64Field(const unsigned char* extra, std::size_t length, std::size_t& size)
{
    constexpr std::uint16_t Zip64FieldId = 0x0001;
    for (std::size_t at = 0; at + 4 <= length;)
    {
        const std::uint16_t id = U16(extra + at);
        size = U16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        at += 4 + size;
        if (at > length)
            return nullptr;
        if (id == Zip64FieldId)
            return field;
    }
    return nullptr;
}

bool ResolveZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> values)
{
    std::size_t size = 0;
    const unsigned char* field = FindZip64Field(extra, length, size);
    if (!field)
        return false;
    std::size_t used = 0;
    for (std::uint64_t* value : values)
    {
        // A value that is no placeholder uses up no bytes: when only the second of two is one, it
        // is read from byte 0 of the field, not byte 8.
        if (*value != Placeholder)
            continue;
        if (used + 8 > size)
            return false;
        *value = U64(field + used);
        used += 8;
    }
    return true;
}
} // namespace assetloader::detail::zip
