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
// An entry in one of decode/'s methods decoded on demand at any position, in
// bounded memory: the decoder's own (its window) and 96 KiB of buffers.
// Forward, the bytes before the position are decoded and dropped; back, the
// decoder starts again from the entry's first byte. The file must outlive
// the object.
class SeekableDecode
{
public:
    // Throws std::bad_alloc.
    SeekableDecode(const RegularFile& file, const ContentLocation& content);

    // Decodes the `length` bytes at `position` into `out`, handing each byte
    // decoded on the way, skipped ones too, to `coverage`. Reaching the
    // recorded size, it checks that the stream ends there and exactly at the
    // end of its data. Refusal::None, or why the data is not the entry's.
    // Throws std::bad_alloc.
    Refusal Decode(std::uint64_t position, unsigned char* out, std::size_t length, CrcCoverage& coverage);

private:
    Refusal DecodeInto(unsigned char* out, std::size_t length, CrcCoverage* coverage);
    Refusal FillInput();
    Refusal CheckEnd();

    const RegularFile& m_file;
    ContentLocation m_content;
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<unsigned char[]> m_input;
    std::unique_ptr<unsigned char[]> m_scratch; // where skipped bytes go
    const unsigned char* m_next = nullptr;      // the input not yet decoded
    std::size_t m_available = 0;
    std::uint64_t m_inEnd = 0;  // compressed bytes read into m_input so far
    std::uint64_t m_outPos = 0; // the content's position of the next byte out
    bool m_ended = false;       // the compressed stream has ended
};
} // namespace assetloader::detail
