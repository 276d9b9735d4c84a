#include "decode/Decoder.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace assetloader::detail
{
namespace
{
// Windows kept at most, each 32 KiB, spaced evenly over the recorded size.
constexpr std::size_t MaxPoints = 24;
constexpr std::size_t WindowSize = 32 * 1024;

// zlib's memory comes from operator new, as the other libraries' does.
voidpf Allocate(voidpf, uInt items, uInt size)
{
    return DecoderAllocate(std::size_t{items} * size);
}

void Free(voidpf, voidpf block)
{
    DecoderFree(block);
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// A raw deflate stream with zlib's streaming inflate. On the way it keeps
// restart points as zlib's examples/zran.c does, where a deflate block
// begins: the bits of the block's first byte that belong to it, and the
// 32 KiB of output before it. Going back, or forward within what has been
// inflated, then costs one restart and about one spacing of inflating at
// most (one deflate block, where blocks are longer).
class DeflateDecoder final : public Decoder
{
public:
    explicit DeflateDecoder(std::uint64_t size)
        : m_spacing(std::max(MinPointSpacing, size / (MaxPoints + 1) + 1)), m_nextPoint(m_spacing)
    {
        m_points.reserve(MaxPoints);
        m_windows.reserve(MaxPoints);
        m_zlib.zalloc = Allocate;
        m_zlib.zfree = Free;
        if (inflateInit2(&m_zlib, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }

    ~DeflateDecoder() override { inflateEnd(&m_zlib); }

    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool, unsigned char*& out,
                      std::size_t& outLength) override
    {
        if (m_primeBits > 0)
        {
            if (inLength == 0)
                return DecodeStep::Going;
            inflatePrime(&m_zlib, m_primeBits, *in >> (8 - m_primeBits));
            ++in;
            --inLength;
            ++m_in;
            m_primeBits = 0;
            inflateSetDictionary(&m_zlib, m_primeWindow->data(), static_cast<uInt>(m_primeWindow->size()));
        }
        // Stopping at the end of each block only while a point is due, and
        // not in the last block, where there is none to find. A stop at a
        // block's end may move nothing the caller sees (the end code was in
        // zlib's bits already): it goes on then without stopping.
        bool pointDue = m_points.size() < MaxPoints && m_out >= m_nextPoint && !(m_zlib.data_type & 64);
        for (;;)
        {
            constexpr std::size_t Most = 1u << 30; // zlib counts in uInt
            const auto inChunk = static_cast<uInt>(std::min(inLength, Most));
            const auto outChunk = static_cast<uInt>(std::min(outLength, Most));
            m_zlib.next_in = const_cast<unsigned char*>(in);
            m_zlib.avail_in = inChunk;
            m_zlib.next_out = out;
            m_zlib.avail_out = outChunk;
            const int result = inflate(&m_zlib, pointDue ? Z_BLOCK : Z_NO_FLUSH);
            const uInt used = inChunk - m_zlib.avail_in, produced = outChunk - m_zlib.avail_out;
            in += used;
            inLength -= used;
            out += produced;
            outLength -= produced;
            m_in += used;
            m_out += produced;
            if (result == Z_STREAM_END)
                return DecodeStep::Ended;
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result != Z_OK && result != Z_BUF_ERROR)
                return DecodeStep::Broken;
            if (pointDue && (m_zlib.data_type & 128) && !(m_zlib.data_type & 64))
                AddPoint();
            if (!pointDue || used > 0 || produced > 0)
                return DecodeStep::Going;
            pointDue = false;
        }
    }

    // From a point, as zran.c does: the bits of the block's first byte that
    // belong to it (at the first Decode), then the window before it.
    bool Restart(const RestartPoint* point) override
    {
        inflateReset(&m_zlib);
        m_in = m_out = 0;
        m_primeBits = 0;
        if (!point)
            return true;
        const Window& window = m_windows[static_cast<std::size_t>(point - m_points.data())];
        m_in = point->in;
        m_out = point->out;
        if (window.bits > 0)
        {
            m_primeBits = window.bits;
            m_primeWindow = &window.bytes;
        }
        else
            inflateSetDictionary(&m_zlib, window.bytes.data(), static_cast<uInt>(window.bytes.size()));
        return true;
    }

private:
    struct Window
    {
        int bits = 0; // of the byte at the point's `in` that belong to the block
        std::vector<unsigned char> bytes;
    };

    // A point costs a 32 KiB window; where there is no memory for one, going
    // back from here costs more, and nothing else.
    void AddPoint()
    {
        m_nextPoint = (m_out / m_spacing + 1) * m_spacing;
        Window window;
        try
        {
            window.bytes.resize(WindowSize);
        }
        catch (const std::bad_alloc&)
        {
            return;
        }
        uInt length = WindowSize;
        inflateGetDictionary(&m_zlib, window.bytes.data(), &length);
        window.bytes.resize(length);
        window.bits = m_zlib.data_type & 7;
        m_points.push_back({m_in - (window.bits > 0 ? 1 : 0), m_out});
        m_windows.push_back(std::move(window));
    }

    std::uint64_t m_spacing;
    std::uint64_t m_nextPoint;
    z_stream m_zlib{};
    std::uint64_t m_in = 0;        // compressed bytes taken since the stream's start
    std::uint64_t m_out = 0;       // content bytes given
    std::vector<Window> m_windows; // one a point
    int m_primeBits = 0;           // a restart's bits still to take from the first byte
    const std::vector<unsigned char>* m_primeWindow = nullptr;
};
} // namespace

std::unique_ptr<Decoder> MakeDeflateDecoder(std::uint64_t size)
{
    return std::make_unique<DeflateDecoder>(size);
}

Refusal InflateWhole(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize)
{
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t used = 0, produced = 0;
    switch (libdeflate_deflate_decompress_ex(decompressor.get(), in, inSize, out, outSize, &used, &produced))
    {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Refusal::DecodeWrongSize;
    default: return Refusal::DecodeBroken;
    }
    return DecodeEnd(produced, outSize, used, inSize);
}
} // namespace assetloader::detail
