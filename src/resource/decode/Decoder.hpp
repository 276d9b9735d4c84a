#pragma once

// decode/: the codec layer. Every method the loader reads turned back into
// its content: stored (read in place), deflate, bzip2, LZMA, xz and
// Zstandard, each method's decoder behind one interface (Decoder, here), one
// unit a method. Two routes every read takes: the content whole into one
// buffer (DecodeWhole.cpp; deflate with libdeflate, fastest where the sizes
// are known), or on demand at any position in bounded memory (SeekableDecode),
// which begins again at the nearest restart point the method gives. Which
// methods the loader reads, and the sizes possible for each, is said here
// too (CheckMethod). Below it only content/, checksum/ and platform/.

#include "Refusal.hpp"
#include "platform/RegularFile.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace assetloader::detail
{
// The largest window or dictionary a decoder is given beyond what the entry
// itself needs: in an entry larger than this, a frame or block header that
// asks for more is refused rather than allocated. Within an entry of at most
// this size, a larger one is read in memory of the entry's size.
constexpr std::uint64_t MaxWindow = 64 << 20;

// Restart points closer than this in the content are not kept: going back
// costs at most about this much decoding beyond the point's own.
constexpr std::uint64_t MinPointSpacing = 1 << 20;

// What one call to Decoder::Decode came to.
enum class DecodeStep
{
    Going,          // more input or more room for output is wanted
    Ended,          // the compressed stream ended; what is left of the input follows it
    Broken,         // the data is not a valid stream of the method
    TooLong,        // it decodes to more than the entry's recorded size
    WindowTooLarge, // its window or dictionary is larger than the loader allows
};

// Where a decoder can begin again other than at its stream's first byte:
// the offset into the compressed data its input is then handed from, and
// the content's offset of the first byte it then gives.
struct RestartPoint
{
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

// One compressed stream decoded incrementally. Made for one entry (its method
// and recorded size), used from its first byte, and from its restart points
// once it has found them.
class Decoder
{
public:
    virtual ~Decoder() = default;

    // Decodes from `in` into `out`, advancing both past what was used.
    // `inputEnds`: `in` holds the last of the compressed bytes. Throws
    // std::bad_alloc.
    virtual DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                              std::size_t& outLength) = 0;

    // The restart points found so far, in content order, at least
    // MinPointSpacing apart: what each method can give (deflate: where a
    // block begins, with the window before it, as zlib's examples/zran.c
    // keeps them; Zstandard: where a frame begins); none for the others,
    // which begin again at the first byte.
    const std::vector<RestartPoint>& Points() const { return m_points; }

    // Sets the decoder to decode again from `point`, one of Points(), or
    // from the stream's first byte when it is null, keeping the points; the
    // input is then handed from the point's `in`. False: this decoder cannot,
    // and a new one is made instead.
    virtual bool Restart(const RestartPoint* point)
    {
        static_cast<void>(point);
        return false;
    }

    // Finds the restart points ahead of where it has decoded, from the
    // headers of the compressed data (`compressedSize` bytes at `start` in
    // `file`) and never the data between them, where the method's headers say
    // where each frame begins and how much it decodes to (Zstandard: each
    // frame's header and block headers; xz: each block's header, sizes
    // recorded): the points a decode would find on the way, found by the
    // same walk a decode makes, so that no table of the writer's is trusted.
    // Each frame is checked against its header as it is decoded. The walk
    // stops at the first header that does not say that much; a file that
    // reads short stops it too. Points Points() already has are kept.
    virtual void FindPointsAhead(const RegularFile& file, std::uint64_t start, std::uint64_t compressedSize)
    {
        static_cast<void>(file);
        static_cast<void>(start);
        static_cast<void>(compressedSize);
    }

protected:
    std::vector<RestartPoint> m_points;
};

// Whether the loader reads data kept in `method` (stored, deflated or a
// method with a decoder here), of sizes that fit in memory and are possible
// for the method, judged from the recorded sizes before any buffer is
// allocated: a hostile archive can claim any size. UnsupportedMethod,
// TooLarge, ImpossibleSizes or None.
Refusal CheckMethod(std::uint16_t method, std::uint64_t size, std::uint64_t compressedSize);

// A decoder for an entry of `size` bytes in `method`, which must be
// compressed and pass CheckMethod. The size bounds its window: no match
// reaches further back than the content. `whole`, when given, is the
// content's room of `size` bytes, and each Decode's `out` is the rest of it
// until it is full: a decoder may decode straight into it, and then holds no
// window of its own. Throws std::bad_alloc.
std::unique_ptr<Decoder> MakeDecoder(std::uint16_t method, std::uint64_t size, unsigned char* whole = nullptr);

// Each method's own, in its unit (DeflateDecoder.cpp, Bzip2Decoder.cpp, ...).
std::unique_ptr<Decoder> MakeDeflateDecoder(std::uint64_t size);
std::unique_ptr<Decoder> MakeBzip2Decoder();
std::unique_ptr<Decoder> MakeLzmaDecoder(std::uint64_t size);
std::unique_ptr<Decoder> MakeXzDecoder(std::uint64_t size);
std::unique_ptr<Decoder> MakeZstdDecoder(std::uint64_t size, unsigned char* whole);

// Deflate's whole route, libdeflate's whole-buffer decompressor (in
// DeflateDecoder.cpp): a Decode* refusal or None, as DecodeWhole.
Refusal InflateWhole(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize);

// The rule every decode here keeps: the stream decodes to exactly the
// recorded size and ends exactly at the end of its compressed bytes.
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

// A decode's refusal as the reports have it for `method`: deflate's are
// words of their own (DeflateBroken, ...), the others' carry the method.
Refusal MethodRefusal(std::uint16_t method, Refusal decoded);

// The libraries' memory comes from operator new, where a game that counts its
// heap counts it too. Null when there is none.
void* DecoderAllocate(std::size_t size);
void DecoderFree(void* block);

// Decodes compressed `in` whole, straight into `out`, which it must fill
// exactly. A refusal as MethodRefusal gives it. Throws std::bad_alloc.
Refusal DecodeWhole(std::uint16_t method, const unsigned char* in, std::size_t inSize, char* out, std::size_t outSize);
} // namespace assetloader::detail
