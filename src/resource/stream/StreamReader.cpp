#include "stream/StreamReader.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace assetloader
{
AssetStream::Reader::Reader(detail::AssetSource found)
    : source(std::move(found)), coverage(source.content.size), decoder(source.file, source.content)
{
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

// A decoder asks for its window as it goes: running out of memory is a fault
// of this Read, as Read throws nothing.
Refusal AssetStream::Reader::ReadContent(std::uint64_t at, unsigned char* out, std::size_t length)
{
    try
    {
        return decoder.Read(at, out, length, coverage);
    }
    catch (const std::bad_alloc&)
    {
        return Refusal::TooLarge;
    }
}
} // namespace assetloader
