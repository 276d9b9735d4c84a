#include "decode/SeekableDecode.hpp"

#include <algorithm>

namespace assetloader::detail
{
namespace
{
constexpr std::size_t InputSize = 64 * 1024;
constexpr std::size_t ScratchSize = 32 * 1024;
} // namespace

SeekableDecode::SeekableDecode(const RegularFile& file, const ContentLocation& content)
    : m_file(file), m_content(content), m_decoder(MakeDecoder(content.method, content.size)),
      m_input(new unsigned char[InputSize]), m_scratch(new unsigned char[ScratchSize])
{
}

Refusal SeekableDecode::Decode(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage)
{
    if (position < m_outPos)
    {
        m_decoder.reset(); // its memory goes before the new one's comes
        m_decoder = MakeDecoder(m_content.method, m_content.size);
        m_next = nullptr;
        m_available = 0;
        m_inEnd = 0;
        m_outPos = 0;
        m_ended = false;
    }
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
        if (coverage)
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
