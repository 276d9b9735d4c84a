#include "inflate/SeekableInflate.hpp"

#include "inflate/Inflate.hpp"

#include <algorithm>
#include <new>

namespace assetloader::detail
{

namespace
{
constexpr std::size_t InputSize = 64 * 1024;
constexpr std::size_t ScratchSize = 32 * 1024;

// zlib's memory comes from operator new, where a game that counts its heap
// counts it too.
voidpf Allocate(voidpf, uInt items, uInt size)
{
    return ::operator new (std::size_t{items} * size, std::nothrow);
}

void Free(voidpf, voidpf block)
{
    ::operator delete(block);
}
} // namespace

SeekableInflate::SeekableInflate(const RegularFile& file, const ContentLocation& content)
    : m_file(file), m_content(content), m_spacing(std::max(MinSpacing, content.size / (MaxPoints + 1) + 1)),
      m_input(new unsigned char[InputSize]), m_scratch(new unsigned char[ScratchSize]), m_nextPoint(m_spacing)
{
    m_points.reserve(MaxPoints);
    m_zlib.zalloc = Allocate;
    m_zlib.zfree = Free;
    if (inflateInit2(&m_zlib, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
}

SeekableInflate::~SeekableInflate()
{
    inflateEnd(&m_zlib);
}

Refusal SeekableInflate::Inflate(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    // The last restart point at or before the position, if any.
    const auto after = std::upper_bound(m_points.begin(), m_points.end(), position,
                                        [](std::uint64_t at, const Point& point) { return at < point.out; });
    const Point* point = after == m_points.begin() ? nullptr : &*(after - 1);
    if (position < m_outPos || (point && point->out > m_outPos))
        if (const Refusal refusal = Restart(point); refusal != Refusal::None)
            return refusal;
    while (m_outPos < position)
        if (const Refusal refusal = InflateInto(
                m_scratch.get(), static_cast<std::size_t>(std::min<std::uint64_t>(ScratchSize, position - m_outPos)),
                coverage);
            refusal != Refusal::None)
            return refusal;
    if (const Refusal refusal = InflateInto(out, length, coverage); refusal != Refusal::None)
        return refusal;
    return m_outPos == m_content.size ? CheckEnd() : Refusal::None;
}

// From the start (no point) or a restart point, as zran.c does: the bits of
// the block's first byte that belong to it, then the window before it.
Refusal SeekableInflate::Restart(const Point* point)
{
    inflateReset(&m_zlib);
    m_zlib.avail_in = 0;
    m_inEnd = 0;
    m_outPos = 0;
    m_ended = false;
    if (!point)
        return Refusal::None;
    m_inEnd = point->in - (point->bits ? 1 : 0);
    if (point->bits)
    {
        if (const Refusal refusal = FillInput(); refusal != Refusal::None)
            return refusal;
        const int byte = *m_zlib.next_in++;
        --m_zlib.avail_in;
        inflatePrime(&m_zlib, point->bits, byte >> (8 - point->bits));
    }
    inflateSetDictionary(&m_zlib, point->window.get(), point->windowLength);
    m_outPos = point->out;
    return Refusal::None;
}

Refusal SeekableInflate::InflateInto(unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    while (length > 0)
    {
        if (m_ended)
            return Refusal::DeflateWrongSize; // fewer bytes than recorded
        if (m_zlib.avail_in == 0 && m_inEnd < m_content.compressedSize)
            if (const Refusal refusal = FillInput(); refusal != Refusal::None)
                return refusal;
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        const uInt availBefore = m_zlib.avail_in;
        m_zlib.next_out = out;
        m_zlib.avail_out = chunk;
        // Stopping at the end of each block only while a point is due.
        const bool pointDue = m_points.size() < MaxPoints && m_outPos >= m_nextPoint;
        const int result = inflate(&m_zlib, pointDue ? Z_BLOCK : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Refusal::DeflateBroken;
        const std::size_t produced = chunk - m_zlib.avail_out;
        coverage.Add(m_outPos, out, produced);
        m_outPos += produced;
        out += produced;
        length -= produced;
        m_ended = result == Z_STREAM_END;
        if (pointDue && !m_ended && (m_zlib.data_type & 128) && !(m_zlib.data_type & 64))
            AddPoint();
        else if (produced == 0 && m_zlib.avail_in == availBefore && !m_ended)
            return Refusal::DeflateBroken; // it needs more data than there is
    }
    return Refusal::None;
}

Refusal SeekableInflate::FillInput()
{
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(InputSize, m_content.compressedSize - m_inEnd));
    if (m_file.ReadAt(m_content.start + m_inEnd, m_input.get(), length) != length)
        return Refusal::DataCutShort;
    m_zlib.next_in = m_input.get();
    m_zlib.avail_in = static_cast<uInt>(length);
    m_inEnd += length;
    return Refusal::None;
}

// At the recorded size the stream must end, with no byte more, exactly at
// the end of its data.
Refusal SeekableInflate::CheckEnd()
{
    while (!m_ended)
    {
        if (m_zlib.avail_in == 0 && m_inEnd < m_content.compressedSize)
            if (const Refusal refusal = FillInput(); refusal != Refusal::None)
                return refusal;
        const uInt availBefore = m_zlib.avail_in;
        unsigned char extra = 0;
        m_zlib.next_out = &extra;
        m_zlib.avail_out = 1;
        const int result = inflate(&m_zlib, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Refusal::DeflateBroken;
        if (m_zlib.avail_out == 0)
            return Refusal::DeflateWrongSize; // more bytes than recorded
        m_ended = result == Z_STREAM_END;
        if (!m_ended && m_zlib.avail_in == availBefore)
            return Refusal::DeflateBroken; // it needs more data than there is
    }
    return DeflateEnd(m_outPos, m_content.size, m_inEnd - m_zlib.avail_in, m_content.compressedSize);
}

// A point costs a 32 KiB window; where there is no memory for one, going back
// from here costs more, and nothing else.
void SeekableInflate::AddPoint()
{
    m_nextPoint = (m_outPos / m_spacing + 1) * m_spacing;
    Point point;
    point.window.reset(new (std::nothrow) unsigned char[WindowSize]);
    if (!point.window)
        return;
    point.windowLength = WindowSize;
    inflateGetDictionary(&m_zlib, point.window.get(), &point.windowLength);
    point.out = m_outPos;
    point.in = m_inEnd - m_zlib.avail_in;
    point.bits = m_zlib.data_type & 7;
    m_points.push_back(std::move(point));
}
} // namespace assetloader::detail
