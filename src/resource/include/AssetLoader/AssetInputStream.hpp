#pragma once

/// An AssetStream as an sf::InputStream, for sf::Music::openFromStream,
/// sf::Texture::loadFromStream, sf::Image::loadFromStream and sf::Font's
/// loadFromStream (SFML 2) or openFromStream (SFML 3). Header only: the game
/// compiles it against its own SFML, 2.5+ or 3, and the loader library needs
/// no SFML; this is the one place where the stream meets SFML's generations.
///
/// \warning sf::Music and sf::Font keep reading the stream they were opened
/// from: the stream must outlive them (declare it first). sf::Texture and
/// sf::Image read it only while loading.

#include "AssetStream.hpp"

#include <SFML/Config.hpp>
#include <SFML/System/InputStream.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace assetloader
{
class AssetInputStream : public sf::InputStream
{
public:
    AssetInputStream() = default;
    explicit AssetInputStream(const std::string& name) : m_stream(name) {}

    /// As AssetStream::Open: false and the one line when no place serves the name.
    bool Open(const std::string& name) { return m_stream.Open(name); }
    bool IsOpen() const { return m_stream.IsOpen(); }

#if SFML_VERSION_MAJOR >= 3
    std::optional<std::size_t> read(void* data, std::size_t size) override
    {
        const auto most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
        return Result(m_stream.Read(data, static_cast<std::int64_t>(size < most ? size : most)));
    }
    std::optional<std::size_t> seek(std::size_t position) override
    {
        if (position > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return Result(m_stream.Seek(static_cast<std::int64_t>(position)));
    }
    std::optional<std::size_t> tell() override
    {
        return Result(m_stream.Tell());
    }
    std::optional<std::size_t> getSize() override
    {
        return Result(m_stream.GetSize());
    }

private:
    static std::optional<std::size_t> Result(std::int64_t value)
    {
        if (value < 0)
            return std::nullopt;
        return static_cast<std::size_t>(value);
    }
#else
    sf::Int64 read(void* data, sf::Int64 size) override
    {
        return m_stream.Read(data, size);
    }
    sf::Int64 seek(sf::Int64 position) override
    {
        return m_stream.Seek(position);
    }
    sf::Int64 tell() override
    {
        return m_stream.Tell();
    }
    sf::Int64 getSize() override
    {
        return m_stream.GetSize();
    }

private:
#endif
    AssetStream m_stream;
};
} // namespace assetloader
