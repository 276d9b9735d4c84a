#include "decode/SeekableDecode.hpp"

#include "content/Method.hpp"

#include <algorithm>

namespace assetloader::detail
{
SeekableDecode::SeekableDecode(const RegularFile& file, const ContentLocation& content)
    : m_file(file), m_content(content)
{
    // The buffers before the decoder's state: in this order, the order of
    // the reader before it, a stream's first Read of a deflated entry
    // measured about a tenth faster than the other way round.
    if (content.method != method::Stored)
        m_input.reset(new unsigned char[InputSize]);
    if (content.method != method::Stored || content.packed)
        m_scratch.reset(new unsigned char[ScratchSize]);
    if (content.method != method::Stored)
        m_decoder = MakeDecoder(content.method, content.size);
}

Refusal SeekableDecode::Read(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    if (const Refusal refusal = ReadAt(position, out, length, coverage); refusal != Refusal::None)
        return MethodRefusal(m_content.method, refusal);
    while (m_content.packed && coverage.Crowded())
    {
        const CrcCoverage::Gap gap = coverage.SmallestGap();
        for (std::uint64_t from = gap.start; from < gap.end; from += ScratchSize)
        {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(ScratchSize, gap.end - from));
            if (const Refusal refusal = ReadAt(from, m_scratch.get(), chunk, coverage); refusal != Refusal::None)
                return MethodRefusal(m_content.method, refusal);
        }
    }
    return Refusal::None;
}

Refusal SeekableDecode::ReadAt(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    return m_decoder ? Decode(position, out, length, coverage) : ReadStored(position, out, length, coverage);
}

// Every byte of stored data is its own restart point: read in place.
Refusal SeekableDecode::ReadStored(std::uint64_t position, unsigned char* out, std::size_t length,
                                   CrcCoverage& coverage)
{
    if (m_file.ReadAt(m_content.start + position, out, length) != length)
        return m_content.packed ? Refusal::DataCutShort : Refusal::ShortRead;
    if (m_content.packed)
        coverage.Add(position, out, length);
    return Refusal::None;
}

Refusal SeekableDecode::Decode(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    // The first seek forwards looks for the points ahead, once.
    if (position > m_outPos && !m_lookedAhead)
    {
        m_lookedAhead = true;
        m_decoder->FindPointsAhead(m_file, m_content.start, m_content.compressedSize);
    }
    // The last restart point at or before the position, if any.
    const std::vector<RestartPoint>& points = m_decoder->Points();
    const auto after = std::upper_bound(points.begin(), points.end(), position,
                                        [](std::uint64_t at, const RestartPoint& point) { return at < point.out; });
    const RestartPoint* point = after == points.begin() ? nullptr : &*(after - 1);
    if (position < m_outPos || (point && point->out > m_outPos))
        Restart(point);
    while (m_outPos < position)
        if (const Refusal refusal = DecodeInto(
                m_scratch.get(), static_cast<std::size_t>(std::min<std::uint64_t>(ScratchSize, position - m_outPos)),
                &coverage);
            refusal != Refusal::None)
            return refusal;
    if (const Refusal refusal = DecodeInto(out, length, &coverage); refusal != Refusal::None)
        return refusal;
    return m_outPos == m_content.size ? CheckEnd() : Refusal::None;
}

// A decoder that cannot begin again in place is made anew, its memory gone
// before the new one's comes; it has no points, and begins at the first byte.
void SeekableDecode::Restart(const RestartPoint* point)
{
    if (!m_decoder->Restart(point))
    {
        m_decoder.reset();
        m_decoder = MakeDecoder(m_content.method, m_content.size);
        m_lookedAhead = false;
        point = nullptr;
    }
    m_next = nullptr;
    m_available = 0;
    m_inEnd = point ? point->in : 0;
    m_outPos = point ? point->out : 0;
    m_ended = false;
}

// Fills exactly `length` bytes of `out`, or says why it cannot.
Refusal SeekableDecode::DecodeInto(unsigned char* out, std::size_t length, CrcCoverage* coverage)
{
    while (length > 0)
    {
        if (m_ended)
            return Refusal::DecodeWrongSize; // fewer bytes than recorded
        if (m_available == 0 && m_inEnd < m_content.compressedSize)
            if (const Refusal refusal = FillInput(); refusal != Refusal::None)
                return refusal;
        const std::size_t availableBefore = m_available, lengthBefore = length;
        unsigned char* next = out;
        const DecodeStep step =
            m_decoder->Decode(m_next, m_available, m_inEnd == m_content.compressedSize, next, length);
        const std::size_t produced = lengthBefore - length;
        if (coverage && m_content.packed)
            coverage->Add(m_outPos, out, produced);
        m_outPos += produced;
        out = next;
        m_ended = step == DecodeStep::Ended;
        if (step != DecodeStep::Going && !m_ended)
            return StepRefusal(step);
        if (!m_ended && produced == 0 && m_available == availableBefore)
            return Refusal::DecodeBroken; // it needs more data than there is
    }
    return Refusal::None;
}

Refusal SeekableDecode::FillInput()
{
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(InputSize, m_content.compressedSize - m_inEnd));
    if (m_file.ReadAt(m_content.start + m_inEnd, m_input.get(), length) != length)
        return Refusal::DataCutShort;
    m_next = m_input.get();
    m_available = length;
    m_inEnd += length;
    return Refusal::None;
}

// At the recorded size the stream must end, with no byte more, exactly at
// the end of its data.
Refusal SeekableDecode::CheckEnd()
{
    while (!m_ended)
    {
        unsigned char extra = 0;
        const Refusal refusal = DecodeInto(&extra, 1, nullptr);
        if (refusal == Refusal::None)
            return Refusal::DecodeWrongSize; // more bytes than recorded
        if (!m_ended)
            return refusal;
    }
    return DecodeEnd(m_outPos, m_content.size, m_inEnd - m_available, m_content.compressedSize);
}
} // namespace assetloader::detail
