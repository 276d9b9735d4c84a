#pragma once

// The image, sound-file, music and font calls of the asset tool and the
// tests, in one shape for SFML 2.5+ and SFML 3.

#include <SFML/Audio/Music.hpp>
#include <SFML/Audio/OutputSoundFile.hpp>
#include <SFML/Graphics/Font.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/System/InputStream.hpp>

#include <string>

#if SFML_VERSION_MAJOR >= 3

inline sf::Image BlankImage(unsigned width, unsigned height)
{
    return sf::Image({width, height}, sf::Color::Black);
}

inline void SetPixel(sf::Image& image, unsigned x, unsigned y, sf::Color colour)
{
    image.setPixel({x, y}, colour);
}

inline sf::Color PixelAt(const sf::Image& image, unsigned x, unsigned y)
{
    return image.getPixel({x, y});
}

// Mono or stereo 16-bit samples, interleaved left then right.
inline bool OpenSoundFile(sf::OutputSoundFile& file, const std::string& path, unsigned sampleRate, unsigned channels)
{
    if (channels == 1)
        return file.openFromFile(path, sampleRate, 1, {sf::SoundChannel::Mono});
    return file.openFromFile(path, sampleRate, 2, {sf::SoundChannel::FrontLeft, sf::SoundChannel::FrontRight});
}

inline bool IsPlaying(const sf::Music& music)
{
    return music.getStatus() == sf::SoundSource::Status::Playing;
}

// The font keeps reading `stream` for as long as it exists.
inline bool OpenFontFromStream(sf::Font& font, sf::InputStream& stream)
{
    return font.openFromStream(stream);
}

#else

inline sf::Image BlankImage(unsigned width, unsigned height)
{
    sf::Image image;
    image.create(width, height, sf::Color::Black);
    return image;
}

inline void SetPixel(sf::Image& image, unsigned x, unsigned y, sf::Color colour)
{
    image.setPixel(x, y, colour);
}

inline sf::Color PixelAt(const sf::Image& image, unsigned x, unsigned y)
{
    return image.getPixel(x, y);
}

// Mono or stereo 16-bit samples, interleaved left then right.
inline bool OpenSoundFile(sf::OutputSoundFile& file, const std::string& path, unsigned sampleRate, unsigned channels)
{
    return file.openFromFile(path, sampleRate, channels);
}

inline bool IsPlaying(const sf::Music& music)
{
    return music.getStatus() == sf::SoundSource::Playing;
}

// The font keeps reading `stream` for as long as it exists.
inline bool OpenFontFromStream(sf::Font& font, sf::InputStream& stream)
{
    return font.loadFromStream(stream);
}

#endif
