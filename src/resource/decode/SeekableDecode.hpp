#pragma once

#include "checksum/CrcCoverage.hpp"
#include "content/ContentLocation.hpp"
#include "decode/Decoder.hpp"
#include "platform/RegularFile.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace assetloader::detail
{
// A content read on demand at any position, in bounded memory, whatever its
// method: stored bytes in place; compressed ones decoded with the method's
// Decoder, its own memory (its window, its restart points) and 96 KiB of
// buffers. Forward, the bytes before the position are decoded and dropped;
// back, or forward past a restart point, the decoder begins again at the
// last restart point at or before the position (Decoder::Points), or at the
// first byte where there is none. The first seek forwards has the decoder
// find the points ahead from the data's headers (Decoder::FindPointsAhead),
// so that it decodes at most about one frame to get there. The file must
// outlive the object.
class SeekableDecode
{
public:
    static constexpr std::size_t InputSize = 64 * 1024;
    static constexpr std::size_t ScratchSize = 32 * 1024;

    // Throws std::bad_alloc.
    SeekableDecode(const RegularFile& file, const ContentLocation& content);

    // Reads the `length` bytes at `position` into `out`. A packed entry hands
    // each byte it reads to `coverage`, those decoded on the way too, and
    // keeps its runs few: when reads are scattered, the smallest gap between
    // two runs is read as well, so that however the reads go, the CRC is
    // complete once every byte has been read. Reaching the recorded size, a
    // compressed stream must end there and exactly at the end of its data.
    // Refusal::None, or why the data is not the entry's (as MethodRefusal
    // says it for the method). Throws std::bad_alloc.
    Refusal Read(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);

private:
    Refusal ReadAt(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);
    Refusal ReadStored(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);
    Refusal Decode(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);
    void Restart(const RestartPoint* point);
    Refusal DecodeInto(unsigned char* out, std::size_t length, CrcCoverage* coverage);
    Refusal FillInput();
    Refusal CheckEnd();

    const RegularFile& m_file;
    ContentLocation m_content;
    std::unique_ptr<Decoder> m_decoder; // null for stored bytes
    std::unique_ptr<unsigned char[]> m_input;
    std::unique_ptr<unsigned char[]> m_scratch; // where skipped bytes and gaps go
    const unsigned char* m_next = nullptr;      // the input not yet decoded
    std::size_t m_available = 0;
    std::uint64_t m_inEnd = 0;  // compressed bytes read into m_input so far
    std::uint64_t m_outPos = 0; // the content's position of the next byte out
    bool m_ended = false;       // the compressed stream has ended
    bool m_lookedAhead = false; // Decoder::FindPointsAhead has been called
};
} // namespace assetloader::detail
