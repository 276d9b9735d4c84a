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
    const bool inTail = m_tail.bytes && offset >= m_tail.start && offset - m_tail.start <= m_tail.size &&
                        m_tail.size - (offset - m_tail.start) >= size;
    return inTail ? m_tail.bytes.get() + (offset - m_tail.start) : nullptr;
}

bool RegularFile::KeepTail(std::size_t size)
{
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size));
    const std::uint64_t start = m_size - kept;
    if (m_tail.bytes && m_tail.start <= start)
        return true;
    KeptTail tail{std::unique_ptr<unsigned char[]>(new unsigned char[kept]), start, kept}; // read over whole
    if (ReadFromSystem(start, tail.bytes.get(), kept) != kept)
        return false;
    m_tail = std::move(tail);
    return true;
}
} // namespace assetloader::detail
