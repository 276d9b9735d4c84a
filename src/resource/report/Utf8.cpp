/*
 * Decodes one UTF-8 sequence: the lead byte gives the length, each continuation byte adds six
 * bits, and the finished value is checked for range.
 */
#include "report/Report.hpp"

namespace assetloader::detail
{
std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& c)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF; 80 to BF are
    // continuation bytes.
    const std::size_t length = byte < 0x80                    ? 1
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // Keeps the lead byte's payload bits. For E2 82 AC the mask is 0F, and c goes 2, 82, 20AC
    // (hex).
    c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    // Indexed by length: E0 80 80 gives 0, below 0x800, so it is refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}
} // namespace assetloader::detail
