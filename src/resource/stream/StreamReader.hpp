#pragma once

// stream/: AssetStream, an asset read a piece at a time, and the stream's
// open state (here). The lookup is OpenFile's; the content, whatever its
// method, is read by decode/SeekableDecode, and its CRC checked here once
// every byte has been read.

#include "AssetStream.hpp"
#include "checksum/CrcCoverage.hpp"
#include "decode/SeekableDecode.hpp"
#include "lookup/Lookup.hpp"

#include <cstddef>
#include <cstdint>

namespace assetloader
{
// An open stream: where its content is, and what has been checked of it.
struct AssetStream::Reader
{
    explicit Reader(detail::AssetSource found);

    std::int64_t Read(unsigned char* out, std::int64_t size);

    detail::AssetSource source;
    detail::CrcCoverage coverage;
    detail::SeekableDecode decoder;
    std::uint64_t position = 0;
    bool failed = false;
    bool crcChecked = false;

private:
    Refusal ReadContent(std::uint64_t at, unsigned char* out, std::size_t length);
};
} // namespace assetloader
