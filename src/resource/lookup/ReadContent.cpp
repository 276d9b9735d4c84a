#include "lookup/ReadContent.hpp"

#include "checksum/Crc32.hpp"
#include "content/Method.hpp"
#include "decode/Decoder.hpp"
#include "decode/Frames.hpp"
#include "zip/AssetLimits.hpp"
#include "zip/LocalHeader.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace assetloader::detail
{
namespace
{
std::unique_ptr<char[]> AllocateContent(std::size_t length)
{
    static const bool kept = (KeepFreedMemory(), true);
    static_cast<void>(kept);
    std::unique_ptr<char[]> data(new char[length + 1]);
    AdviseLargeBuffer(data.get(), length);
    return data;
}
} // namespace

// Stored bytes are read straight into the result. Compressed ones are read
// whole with one read and decoded whole, straight into the result, once: in
// its frames on the pool where it has them (a frame that does not decode as
// its table says falls back to the whole stream), else as one stream. The
// CRC is then the frames' combined, or the content's computed here. Either
// way, the asset limits, checked first, bound what a claim can make
// it allocate (64 MiB, or the ratio times the compressed bytes read, or the
// whole-asset limit), so no claim is decoded beforehand to prove it.
// minizip does not
// do this: it feeds zlib in small pieces, cannot read an entry whose sizes are
// Zip64 placeholders (it sizes its reads from the placeholder), and reports a
// short read in ways that are easy to miss.
Checked<std::unique_ptr<char[]>> ReadContent(const RegularFile& file, const ContentLocation& content)
{
    if (const Reason above = AboveAssetLimits(content); above.Refuses())
        return above;
    const auto length = static_cast<std::size_t>(content.size);
    std::unique_ptr<char[]> data;
    std::optional<std::uint32_t> framedCrc; // the pieces' combined, when it was decoded in frames
    if (content.method == method::Stored)
    {
        data = AllocateContent(length);
        if (file.ReadAt(content.start, data.get(), length) != length)
            return content.packed ? Refusal::DataCutShort : Refusal::ShortRead;
    }
    else
    {
        const auto compressedLength = static_cast<std::size_t>(content.compressedSize);
        std::unique_ptr<unsigned char[]> read;
        const unsigned char* compressed = file.KeptBytes(content.start, compressedLength);
        if (!compressed)
        {
            read.reset(new unsigned char[compressedLength]);
            AdviseLargeBuffer(read.get(), compressedLength);
            if (file.ReadAt(content.start, read.get(), compressedLength) != compressedLength)
                return Refusal::DataCutShort;
            compressed = read.get();
        }
        data = AllocateContent(length);
        auto* room = reinterpret_cast<unsigned char*>(data.get());
        // The archive's table where it has one, else the frames the data
        // itself shows; none for a small entry.
        const FrameTable found = content.frames || content.size < MinFramedSize
                                     ? FrameTable{}
                                     : FindFrames(content.method, compressed, compressedLength, content.size);
        const FrameTable& frames = content.frames && content.size >= MinFramedSize ? *content.frames : found;
        framedCrc = DecodeFrames(content.method, compressed, compressedLength, frames, room, content.size);
        // Decode refusals carry the method, for the reports to name it;
        // deflate's have words of their own.
        if (!framedCrc)
            if (const Refusal wrong = DecodeWhole(content.method, compressed, compressedLength, data.get(), length);
                wrong != Refusal::None)
                return Reason{wrong, content.method == method::Deflated ? 0u : content.method};
    }
    if (content.packed && (framedCrc ? *framedCrc : Crc32(0, data.get(), length)) != content.crc)
        return Refusal::CrcMismatch;
    data[length] = 0;
    return Checked<std::unique_ptr<char[]>>(std::move(data));
}

Checked<std::unique_ptr<char[]>> ReadFound(AssetSource& found)
{
    // Before the remaining checks, which may read the data with the local
    // header: an entry beyond the limits costs no read at all.
    if (const Reason above = AboveAssetLimits(found.content); above.Refuses())
        return above;
    if (found.remaining)
        if (const Reason refused = found.remaining(found.file, found.content); refused.Refuses())
            return refused;
    KeepOnlyTheData(found.file, found.content);
    return ReadContent(found.file, found.content);
}
} // namespace assetloader::detail
