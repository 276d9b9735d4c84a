#include "EntryPacker.hpp"

#include "CompressedFormat.hpp"

#include <libdeflate.h>

#include <new>

void EntryPacker::Free::operator()(libdeflate_compressor* compressor) const
{
    libdeflate_free_compressor(compressor);
}

EntryPacker::EntryPacker(int level) : m_compressor(libdeflate_alloc_compressor(level))
{
    if (!m_compressor)
        throw std::bad_alloc();
}

PackedEntry EntryPacker::Pack(std::string name, std::string bytes)
{
    PackedEntry entry;
    entry.name = std::move(name);
    entry.size = bytes.size();
    entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
    if (!bytes.empty() && !CompressedFormat(bytes))
    {
        std::string deflated(libdeflate_deflate_compress_bound(m_compressor.get(), bytes.size()), '\0');
        const std::size_t size =
            libdeflate_deflate_compress(m_compressor.get(), bytes.data(), bytes.size(), &deflated[0], deflated.size());
        if (size > 0 && size <= bytes.size() - bytes.size() / 32)
        {
            deflated.resize(size);
            entry.method = 8;
            entry.data = std::move(deflated);
            return entry;
        }
    }
    entry.method = 0;
    entry.data = std::move(bytes);
    return entry;
}
