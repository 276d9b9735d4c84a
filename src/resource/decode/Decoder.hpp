#pragma once

// decode/: entries compressed with bzip2 (method 12), LZMA (14), Zstandard
// (93) or xz (95) turned back into their content. One interface (Decoder)
// with one unit per method behind it, and what every route builds on it:
// the content whole into one buffer (DecodeWhole.cpp), or on demand at any
// position in bounded memory (SeekableDecode). Deflated entries have their own paths in inflate/.

#include "Refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace assetloader::detail
{
// The largest window or dictionary a decoder is given beyond what the entry
// itself needs: in an entry larger than this, a frame or block header that
// asks for more is refused rather than allocated. Within an entry of at most
// this size, a larger one is read in memory of the entry's size.
constexpr std::uint64_t MaxWindow = 64 << 20;

// What one call to Decoder::Decode came to.
enum class DecodeStep
{
    Going,          // more input or more room for output is wanted
    Ended,          // the compressed stream ended; what is left of the input follows it
    Broken,         // the data is not a valid stream of the method
    TooLong,        // it decodes to more than the entry's recorded size
    WindowTooLarge, // its window or dictionary is larger than the loader allows
};

// One compressed stream decoded incrementally. Made for one entry (its method
// and recorded size) and used once, from its first byte.
class Decoder
{
public:
    virtual ~Decoder() = default;

    // Decodes from `in` into `out`, advancing both past what was used.
    // `inputEnds`: `in` holds the last of the compressed bytes. Throws
    // std::bad_alloc.
    virtual DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                              std::size_t& outLength) = 0;
};

// Whether the method is one of this folder's.
bool Decodable(std::uint16_t method);

// Whether the loader reads data kept in `method` (stored, deflated or one of
// this folder's), of sizes that fit in memory and are possible for the
// method, judged from the recorded sizes before any buffer is allocated: a
// hostile archive can claim any size. UnsupportedMethod, TooLarge,
// ImpossibleSizes or None; an UnsupportedMethod's detail is the method.
Refusal CheckMethod(std::uint16_t method, std::uint64_t size, std::uint64_t compressedSize);

// A decoder for an entry of `size` bytes in `method`, which must be
// Decodable(). The size bounds its window: no match reaches further back
// than the content. `whole`, when given, is the content's room of `size`
// bytes, and each Decode's `out` is the rest of it until it is full: a
// decoder may decode straight into it, and then holds no window of its own.
// Throws std::bad_alloc.
std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint64_t size, unsigned char* whole = nullptr);

// Each method's own, in its unit (Bzip2Decoder.cpp, ...).
std::unique_ptr<Decoder> MakeBzip2Decoder();
std::unique_ptr<Decoder> MakeLzmaDecoder(std::uint64_t size);
std::unique_ptr<Decoder> MakeXzDecoder(std::uint64_t size);
std::unique_ptr<Decoder> MakeZstdDecoder(std::uint64_t size, unsigned char* whole);

// The rule every decode here keeps, deflate's: the stream decodes to exactly
// the recorded size and ends exactly at the end of its compressed bytes.
inline Refusal DecodeEnd(std::uint64_t produced, std::uint64_t size, std::uint64_t consumed,
                         std::uint64_t compressedSize)
{
    if (produced != size)
        return Refusal::DecodeWrongSize;
    return consumed == compressedSize ? Refusal::None : Refusal::DecodeEndsEarly;
}

// A refusal for a step that went wrong.
inline Refusal StepRefusal(DecodeStep step)
{
    switch (step)
    {
    case DecodeStep::WindowTooLarge: return Refusal::WindowTooLarge;
    case DecodeStep::TooLong: return Refusal::DecodeWrongSize;
    default: return Refusal::DecodeBroken;
    }
}

// The libraries' memory comes from operator new, where a game that counts its
// heap counts it too. Null when there is none.
void* DecoderAllocate(std::size_t size);
void DecoderFree(void* block);

// Decodes `in` whole, straight into `out`, which it must fill exactly.
// Throws std::bad_alloc.
Refusal DecodeWhole(std::uint16_t method, const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize);
} // namespace assetloader::detail
