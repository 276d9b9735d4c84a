/*
 * Walks a header's extra fields, each a 2-byte id and a 2-byte size before its data, up to the
 * first Zip64 field.
 */
#include "ZipFields.hpp"

namespace zip
{
bool ResolveZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> values)
{
    constexpr std::uint16_t Zip64FieldId = 0x0001;
    for (std::size_t at = 0; at + 4 <= length;)
    {
        const std::uint16_t id = U16(extra + at);
        const std::size_t fieldSize = U16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        at += 4 + fieldSize;
        if (at > length)
            return false;
        if (id != Zip64FieldId)
            continue;
        std::size_t used = 0;
        for (std::uint64_t* value : values)
        {
            if (*value != Placeholder)
                continue;
            // With two placeholders and an 8-byte field, the first is already replaced when the
            // second fails, so false can leave the values half resolved.
            if (used + 8 > fieldSize)
                return false;
            *value = U64(field + used);
            used += 8;
        }
        return true;
    }
    return false;
}
} // namespace zip
