/*
 * Opens an asset through the shared lookup and hands its source to a Reader, which does the
 * reading and checking. A null m_reader is the closed state, in which Read, Seek, Tell and GetSize
 * return -1. Open closes first, so a failed Open leaves the stream closed, not on its old asset.
 */
#include "AssetStream.hpp"

#include "lookup/Lookup.hpp"
#include "stream/StreamReader.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace assetloader
{
AssetStream::AssetStream() = default;

AssetStream::AssetStream(const std::string& name)
{
    Open(name);
}

// Defaulted here, where Reader is a complete type, as destroying m_reader needs.
AssetStream::~AssetStream() = default;
AssetStream::AssetStream(AssetStream&& other) noexcept = default;
AssetStream& AssetStream::operator=(AssetStream&& other) noexcept = default;

bool AssetStream::Open(const std::string& name)
{
    Close();
    std::optional<detail::AssetSource> found;
    // Reads take no lock: the lookup holds it, and only the lookup.
    detail::LookUp(name, [&](detail::AssetSource& source, const detail::Place&) -> detail::Reason {
        // Positions and sizes are handed out as signed 64-bit numbers, so a larger asset is
        // refused before `found` is set.
        if (source.content.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return {Refusal::TooLarge, 0};
        found = std::move(source);
        return {};
    });
    if (!found)
        return false;
    m_reader = std::make_unique<Reader>(std::move(*found));
    return true;
}

void AssetStream::Close()
{
    m_reader.reset();
}

bool AssetStream::IsOpen() const
{
    return m_reader != nullptr;
}

std::int64_t AssetStream::Read(void* data, std::int64_t size)
{
    // A negative size must stop here: Reader::Read casts it to unsigned, which would make it huge.
    if (!m_reader || size < 0)
        return -1;
    return m_reader->Read(static_cast<unsigned char*>(data), size);
}

std::int64_t AssetStream::Seek(std::int64_t position)
{
    // The end itself is a valid position. A failed stream stays failed until it is opened again,
    // so seeking back cannot revive it.
    if (!m_reader || m_reader->failed || position < 0 ||
        static_cast<std::uint64_t>(position) > m_reader->source.content.size)
        return -1;
    m_reader->position = static_cast<std::uint64_t>(position);
    return position;
}

std::int64_t AssetStream::Tell()
{
    return m_reader ? static_cast<std::int64_t>(m_reader->position) : -1;
}

std::int64_t AssetStream::GetSize()
{
    return m_reader ? static_cast<std::int64_t>(m_reader->source.content.size) : -1;
}
} // namespace assetloader
