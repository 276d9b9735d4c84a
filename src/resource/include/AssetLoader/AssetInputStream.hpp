#pragma once

/// \file
/// AssetInputStream: an AssetStream as an sf::InputStream.
///
/// An AssetStream as an sf::InputStream, for sf::Music::openFromStream,
/// sf::Texture::loadFromStream, sf::Image::loadFromStream and sf::Font's
/// loadFromStream (SFML 2) or openFromStream (SFML 3). Header only: the game
/// compiles it against its own SFML, 2.5+ or 3, and the loader library needs
/// no SFML; this is the one place where the stream meets SFML's generations.
///
/// \warning sf::Music and sf::Font keep reading the stream they were opened
/// from: the stream must outlive them (declare it first). sf::Texture and
/// sf::Image read it only while loading.
///
/// \code
/// // Declared first: sf::Music reads the stream for as long as it plays.
/// assetloader::AssetInputStream stream("Data/music.ogg");
/// sf::Music music;
/// if (!stream.IsOpen() || !music.openFromStream(stream))
///     return 1;
/// music.play();
/// \endcode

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
/// An AssetStream with the member functions sf::InputStream asks for, in the
/// shapes of the SFML the game compiles against. Not copyable.
/// \warning Whatever reads it (sf::Music, sf::Font) must not outlive it.
class AssetInputStream : public sf::InputStream
{
public:
    /// A stream with nothing open: Open it before handing it to SFML.
    AssetInputStream() = default;
    /// Open(name): check IsOpen() before handing it to SFML.
    explicit AssetInputStream(const std::string& name) : m_stream(name) {}

    /// As AssetStream::Open: false and the one line when no place serves the name.
    bool Open(const std::string& name) { return m_stream.Open(name); }
    /// As AssetStream::IsOpen.
    bool IsOpen() const { return m_stream.IsOpen(); }

#if SFML_VERSION_MAJOR >= 3
    /// AssetStream::Read, for SFML 3.
    /// \return the bytes read (0 at the end), nullopt on a fault.
    std::optional<std::size_t> read(void* data, std::size_t size) override
    {
        const auto most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
        return Result(m_stream.Read(data, static_cast<std::int64_t>(size < most ? size : most)));
    }
    /// AssetStream::Seek, for SFML 3.
    /// \return the new position, nullopt past the end or after a fault.
    std::optional<std::size_t> seek(std::size_t position) override
    {
        if (position > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return Result(m_stream.Seek(static_cast<std::int64_t>(position)));
    }
    /// AssetStream::Tell, for SFML 3; nullopt when not open.
    std::optional<std::size_t> tell() override
    {
        return Result(m_stream.Tell());
    }
    /// AssetStream::GetSize, for SFML 3; nullopt when not open.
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
    /// AssetStream::Read, for SFML 2: the bytes read, 0 at the end, -1 on a fault.
    sf::Int64 read(void* data, sf::Int64 size) override
    {
        return m_stream.Read(data, size);
    }
    /// AssetStream::Seek, for SFML 2: the new position, or -1.
    sf::Int64 seek(sf::Int64 position) override
    {
        return m_stream.Seek(position);
    }
    /// AssetStream::Tell, for SFML 2: -1 when not open.
    sf::Int64 tell() override
    {
        return m_stream.Tell();
    }
    /// AssetStream::GetSize, for SFML 2: -1 when not open.
    sf::Int64 getSize() override
    {
        return m_stream.GetSize();
    }

private:
#endif
    AssetStream m_stream;
};
} // namespace assetloader
