#include "stream/StreamReader.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace assetloader
{
AssetStream::Reader::Reader(detail::AssetSource found) : source(std::move(found)), coverage(source.content.size)
{
    if (source.content.method == detail::method::Deflated)
        inflater.emplace(source.file, source.content);
    else if (detail::Decodable(source.content.method))
        decoder.emplace(source.file, source.content);
    else if (source.content.packed)
        gapBuffer.reset(new unsigned char[GapChunk]);
}

std::int64_t AssetStream::Reader::Read(unsigned char* out, std::int64_t size)
{
    const detail::ContentLocation& content = source.content;
    if (failed)
        return -1;
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(size), content.size - position, SIZE_MAX}));
    // An empty entry is checked at its first Read.
    if (length == 0 && (content.size != 0 || crcChecked))
        return 0;
    if (ReadContent(position, out, length) != Refusal::None)
    {
        failed = true;
        return -1;
    }
    if (content.packed && !crcChecked && coverage.Complete())
    {
        if (coverage.Crc() != content.crc)
        {
            failed = true;
            return -1;
        }
        crcChecked = true;
    }
    position += length;
    return static_cast<std::int64_t>(length);
}

Refusal AssetStream::Reader::ReadContent(std::uint64_t at, unsigned char* out, std::size_t length)
{
    if (inflater)
        return inflater->Inflate(at, out, length, coverage);
    // A decoder asks for its window as it goes: running out of memory is a
    // fault of this Read, as Read throws nothing.
    if (decoder)
        try
        {
            return decoder->Decode(at, out, length, coverage);
        }
        catch (const std::bad_alloc&)
        {
            return Refusal::TooLarge;
        }
    return ReadStored(at, out, length);
}

// Read in place. The CRC's runs are kept few: when reads are scattered, the
// smallest gap between two runs is read and checked, so that however the
// reads go, the CRC is checked once every byte has been read.
Refusal AssetStream::Reader::ReadStored(std::uint64_t at, unsigned char* out, std::size_t length)
{
    const detail::ContentLocation& content = source.content;
    if (source.file.ReadAt(content.start + at, out, length) != length)
        return content.packed ? Refusal::DataCutShort : Refusal::ShortRead;
    if (!content.packed)
        return Refusal::None;
    coverage.Add(at, out, length);
    while (coverage.Crowded())
    {
        const detail::CrcCoverage::Gap gap = coverage.SmallestGap();
        for (std::uint64_t from = gap.start; from < gap.end; from += GapChunk)
        {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(GapChunk, gap.end - from));
            if (source.file.ReadAt(content.start + from, gapBuffer.get(), chunk) != chunk)
                return Refusal::DataCutShort;
            coverage.Add(from, gapBuffer.get(), chunk);
        }
    }
    return Refusal::None;
}
} // namespace assetloader
