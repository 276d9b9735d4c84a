#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace assetloader::detail
{
// The CRC-32 of two runs one after the other, from each one's CRC-32 and the
// second's length (zlib's crc32_combine, for any length).
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// Which bytes of a content have been checked towards its CRC, in whatever
// order they were read: a few runs of checked bytes, each with its CRC-32,
// merged as they meet. Each byte counts once, the first time it is seen; once
// one run covers the whole content its CRC is the content's. Allocates nothing.
class CrcCoverage
{
public:
    // Runs kept apart at most; one more means a gap must be filled.
    static constexpr std::size_t MaxRuns = 8;

    struct Gap
    {
        std::uint64_t start = 0, end = 0;
    };

    explicit CrcCoverage(std::uint64_t size = 0) : m_size(size) {}

    // `data` holds the bytes at [position, position + length) of the content.
    void Add(std::uint64_t position, const unsigned char* data, std::size_t length);

    // Too many runs: the caller reads SmallestGap() and adds it.
    bool Crowded() const { return m_count > MaxRuns; }
    Gap SmallestGap() const;

    bool Complete() const;
    // The CRC-32 of the whole content, once Complete().
    std::uint32_t Crc() const;

private:
    struct Run
    {
        std::uint64_t start, end;
        std::uint32_t crc;
    };

    void AddUnchecked(std::uint64_t start, const unsigned char* data, std::size_t length);

    std::uint64_t m_size;
    std::array<Run, MaxRuns + 1> m_runs{};
    std::size_t m_count = 0;
};
} // namespace assetloader::detail
