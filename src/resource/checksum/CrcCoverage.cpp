/*
 * Builds a content's CRC-32 from pieces that arrive in any order. Add skips the bytes already
 * covered and passes each uncovered stretch to AddUnchecked, which keeps the runs sorted, disjoint
 * and never touching. One Add creates at most one new run, so a caller that fills SmallestGap
 * whenever Crowded holds stays within the spare slot.
 */
#include "checksum/CrcCoverage.hpp"

#include "checksum/Crc32.hpp"

#include <zlib.h>

#include <algorithm>

namespace assetloader::detail
{

// zlib's crc32_combine takes a z_off_t, 32 bits on Windows: a longer second
// run shifts the first in steps.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength)
{
    constexpr std::uint64_t Step = 1u << 30;
    uLong crc = first;
    // Combining with a zero CRC only shifts the first run's; 2.5 GiB takes two such steps, and the
    // last 0.5 GiB brings in `second`.
    for (; secondLength > Step; secondLength -= Step)
        crc = crc32_combine(crc, 0, static_cast<z_off_t>(Step));
    return static_cast<std::uint32_t>(crc32_combine(crc, second, static_cast<z_off_t>(secondLength)));
}

void CrcCoverage::Add(std::uint64_t position, const unsigned char* data, std::size_t length)
{
    const std::uint64_t end = position + length;
    std::uint64_t at = position;
    // With runs [0,10) and [20,30), adding [5,25) skips to 10, checks [10,20), which merges
    // everything into [0,30), then skips to 30 and stops. The run is looked up afresh each time
    // because AddUnchecked moves them.
    while (at < end)
    {
        const Run* const first = m_runs.data();
        const Run* const last = first + m_count;
        const Run* run = std::find_if(first, last, [at](const Run& r) { return r.end > at; });
        if (run != last && run->start <= at)
        {
            at = run->end; // checked already
            continue;
        }
        const std::uint64_t until = run == last ? end : std::min(end, run->start);
        AddUnchecked(at, data + (at - position), static_cast<std::size_t>(until - at));
        at = until;
    }
}

// Adds bytes that lie in no run, extending the run that ends where they
// start, then joining the run that starts where they end.
void CrcCoverage::AddUnchecked(std::uint64_t start, const unsigned char* data, std::size_t length)
{
    const std::uint64_t end = start + length;
    std::size_t i = 0;
    while (i < m_count && m_runs[i].end < start)
        ++i;
    if (i < m_count && m_runs[i].end == start)
    {
        m_runs[i].crc = Crc32(m_runs[i].crc, data, length);
        m_runs[i].end = end;
    }
    else
    {
        if (m_count == m_runs.size())
            return; // never: the caller fills a gap once there are more than MaxRuns
        std::copy_backward(m_runs.begin() + static_cast<std::ptrdiff_t>(i),
                           m_runs.begin() + static_cast<std::ptrdiff_t>(m_count),
                           m_runs.begin() + static_cast<std::ptrdiff_t>(m_count + 1));
        // A CRC can't be extended at its front, so bytes that only precede a run become their own
        // run first and are combined with it below.
        m_runs[i] = {start, end, Crc32(0, data, length)};
        ++m_count;
    }
    if (i + 1 < m_count && m_runs[i + 1].start == end)
    {
        const Run& next = m_runs[i + 1];
        m_runs[i].crc = Crc32Combine(m_runs[i].crc, next.crc, next.end - next.start);
        m_runs[i].end = next.end;
        std::copy(m_runs.begin() + static_cast<std::ptrdiff_t>(i + 2),
                  m_runs.begin() + static_cast<std::ptrdiff_t>(m_count),
                  m_runs.begin() + static_cast<std::ptrdiff_t>(i + 1));
        --m_count;
    }
}

CrcCoverage::Gap CrcCoverage::SmallestGap() const
{
    // Wider than any real gap, so the first one found replaces it; with fewer than two runs it is
    // returned as it stands.
    Gap smallest{0, m_size + 1};
    for (std::size_t i = 1; i < m_count; ++i)
        if (m_runs[i].start - m_runs[i - 1].end < smallest.end - smallest.start)
            smallest = {m_runs[i - 1].end, m_runs[i].start};
    return smallest;
}

bool CrcCoverage::Complete() const
{
    return m_size == 0 || (m_count == 1 && m_runs[0].start == 0 && m_runs[0].end == m_size);
}

std::uint32_t CrcCoverage::Crc() const
{
    // Without runs the content is empty once Complete() holds, and the CRC-32 of no bytes is 0.
    return m_count ? m_runs[0].crc : 0;
}
} // namespace assetloader::detail
