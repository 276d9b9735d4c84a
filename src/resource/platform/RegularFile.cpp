/*
 * Serves a read from one kept range of bytes when that covers the whole request, and from the
 * system otherwise. KeepTail and Keep fill that single range; replacing it frees the old bytes and
 * ends pointers that KeptBytes returned.
 */
#include "platform/RegularFile.hpp"

#include <algorithm>
#include <cstring>

namespace assetloader::detail
{
std::size_t RegularFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    if (size == 0)
        return 0; // a null buffer then, which memcpy may not be given
    const unsigned char* kept = KeptBytes(offset, size);
    if (!kept)
        return ReadFromSystem(offset, buffer, size);
    std::memcpy(buffer, kept, size);
    return size;
}

const unsigned char* RegularFile::KeptBytes(std::uint64_t offset, std::size_t size) const
{
    // Subtracts rather than adding offset and size, which could overflow: with 100 bytes kept from
    // 900, 20 at 990 finds 10 left and gets null.
    const bool inside = m_kept.bytes && offset >= m_kept.start && offset - m_kept.start <= m_kept.size &&
                        m_kept.size - (offset - m_kept.start) >= size;
    return inside ? m_kept.bytes.get() + (offset - m_kept.start) : nullptr;
}

bool RegularFile::KeepTail(std::size_t size)
{
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size));
    const std::uint64_t start = m_size - kept;
    if (m_kept.bytes && m_kept.start <= start && m_kept.start + m_kept.size == m_size)
        return true;
    KeptRange tail{std::unique_ptr<unsigned char[]>(new unsigned char[kept]), start, kept}; // read over whole
    if (ReadFromSystem(start, tail.bytes.get(), kept) != kept)
        return false;
    // Replaced only after a full read, so a short one leaves the earlier range usable.
    m_kept = std::move(tail);
    return true;
}

void RegularFile::Keep(std::uint64_t start, std::unique_ptr<unsigned char[]> bytes, std::size_t size)
{
    m_kept = KeptRange{std::move(bytes), start, size};
}
} // namespace assetloader::detail
