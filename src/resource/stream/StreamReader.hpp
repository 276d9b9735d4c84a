#pragma once

// stream/: AssetStream, an asset read a piece at a time, and the stream's
// open state (here).
// The lookup is OpenFile's; deflated entries are inflated by
// inflate/SeekableInflate, the other methods decoded by decode/SeekableDecode.

#include "AssetStream.hpp"
#include "checksum/CrcCoverage.hpp"
#include "content/Method.hpp"
#include "decode/SeekableDecode.hpp"
#include "inflate/SeekableInflate.hpp"
#include "lookup/Lookup.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace assetloader
{
// An open stream: where its content is, and what has been checked of it.
struct AssetStream::Reader
{
    static constexpr std::size_t GapChunk = 32 * 1024;

    explicit Reader(detail::AssetSource found);

    std::int64_t Read(unsigned char* out, std::int64_t size);

    detail::AssetSource source;
    detail::CrcCoverage coverage;
    std::optional<detail::SeekableInflate> inflater; // deflated entries only
    std::optional<detail::SeekableDecode> decoder;   // decode/'s methods only
    std::unique_ptr<unsigned char[]> gapBuffer;      // stored entries: where gaps are read
    std::uint64_t position = 0;
    bool failed = false;
    bool crcChecked = false;

private:
    Refusal ReadContent(std::uint64_t at, unsigned char* out, std::size_t length);
    Refusal ReadStored(std::uint64_t at, unsigned char* out, std::size_t length);
};
} // namespace assetloader
