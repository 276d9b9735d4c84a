#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace assetloader::detail
{
namespace
{
// ZIP's LZMA header: version (2 bytes), properties' size (2 bytes, always 5),
// then the 5 bytes of LZMA properties (lc/lp/pb and the dictionary size).
constexpr std::size_t PropertiesSize = 5;
constexpr std::size_t HeaderSize = 4 + PropertiesSize;

// Raw LZMA1 after ZIP's header, decoded to the recorded size, with or
// without an end marker after it (general-purpose bit 1 says which, and
// readers accept either): liblzma's LZMA1EXT filter does exactly that.
// A dictionary larger than the entry is never reached by a match, so it is
// allocated at the entry's recorded size at most; above 64 MiB even so (a
// claim can lie), it is refused.
class LzmaDecoder final : public Decoder
{
public:
    explicit LzmaDecoder(std::uint64_t size) : m_size(size) {}

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                      std::size_t& outLength) override
    {
        if (m_headerLength < HeaderSize)
        {
            const std::size_t take = std::min(inLength, HeaderSize - m_headerLength);
            if (take > 0) // `in` may be null when there is no input
                std::memcpy(m_header + m_headerLength, in, take);
            m_headerLength += take;
            in += take;
            inLength -= take;
            if (m_headerLength < HeaderSize)
                return inputEnds ? DecodeStep::Broken : DecodeStep::Going;
            if (const DecodeStep started = Start(); started != DecodeStep::Going)
                return started;
        }
        return m_stream.Code(in, inLength, LZMA_RUN, out, outLength);
    }

private:
    DecodeStep Start()
    {
        if (m_header[2] != PropertiesSize || m_header[3] != 0)
            return DecodeStep::Broken;
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, m_header + 4, PropertiesSize) != LZMA_OK)
            return DecodeStep::Broken;
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        const std::unique_ptr<lzma_options_lzma, void (*)(void*)> owner(options, std::free);
        options->dict_size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(m_size, LZMA_DICT_SIZE_MIN)));
        if (options->dict_size > MaxWindow)
            return DecodeStep::WindowTooLarge;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(m_size);
        options->ext_size_high = static_cast<std::uint32_t>(m_size >> 32);
        switch (lzma_raw_decoder(m_stream.Get(), filters))
        {
        case LZMA_OK: return DecodeStep::Going;
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        default: return DecodeStep::Broken;
        }
    }

    std::uint64_t m_size;
    unsigned char m_header[HeaderSize] = {};
    std::size_t m_headerLength = 0;
    LzmaStream m_stream;
};
} // namespace

std::unique_ptr<Decoder> MakeLzmaDecoder(std::uint64_t size)
{
    return std::make_unique<LzmaDecoder>(size);
}
} // namespace assetloader::detail
