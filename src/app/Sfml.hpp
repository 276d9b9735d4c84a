#pragma once

// What the demo uses of SFML, in one shape for SFML 2.5+ and SFML 3. The two
// generations name the same things differently; everything else the demo
// calls is spelt alike in both.

#include <SFML/Audio.hpp>
#include <SFML/Graphics.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#if SFML_VERSION_MAJOR >= 3

// SFML 3's pollEvent returns the event, if there is one.
using WindowEvent = std::optional<sf::Event>;

inline sf::RenderWindow OpenWindow(unsigned width, unsigned height, unsigned bitsPerPixel, const char* title,
                                   std::uint32_t style, const sf::ContextSettings& settings)
{
    return sf::RenderWindow(sf::VideoMode({width, height}, bitsPerPixel), title, style, sf::State::Windowed, settings);
}

// SFML 3.0 puts a new window at (screen size - window size / 2), so where no
// window manager places it (Xvfb) most of it lies off the screen. SFML 2 puts
// it on the screen.
inline void CentreOnScreen(sf::RenderWindow& window)
{
    const sf::Vector2i screen(sf::VideoMode::getDesktopMode().size);
    window.setPosition((screen - sf::Vector2i(window.getSize())) / 2);
}

// The font keeps reading `data` for as long as it exists.
inline bool OpenFontFromMemory(sf::Font& font, const void* data, std::size_t size)
{
    return font.openFromMemory(data, size);
}

inline sf::Text MakeText(const char* string, const sf::Font& font, unsigned characterSize)
{
    return sf::Text(font, string, characterSize);
}

inline bool PollEvent(sf::RenderWindow& window, WindowEvent& event)
{
    event = window.pollEvent();
    return event.has_value();
}

inline bool IsClosed(const WindowEvent& event)
{
    return event->is<sf::Event::Closed>();
}

// A key pressed or released.
inline bool IsKey(const WindowEvent& event, sf::Keyboard::Key key)
{
    if (const auto* pressed = event->getIf<sf::Event::KeyPressed>())
        return pressed->code == key;
    if (const auto* released = event->getIf<sf::Event::KeyReleased>())
        return released->code == key;
    return false;
}

#else

using WindowEvent = sf::Event;

inline sf::RenderWindow OpenWindow(unsigned width, unsigned height, unsigned bitsPerPixel, const char* title,
                                   sf::Uint32 style, const sf::ContextSettings& settings)
{
    return sf::RenderWindow(sf::VideoMode(width, height, bitsPerPixel), title, style, settings);
}

// SFML 2 puts a new window on the screen itself.
inline void CentreOnScreen(sf::RenderWindow&) {}

// The font keeps reading `data` for as long as it exists.
inline bool OpenFontFromMemory(sf::Font& font, const void* data, std::size_t size)
{
    return font.loadFromMemory(data, size);
}

inline sf::Text MakeText(const char* string, const sf::Font& font, unsigned characterSize)
{
    return sf::Text(string, font, characterSize);
}

inline bool PollEvent(sf::RenderWindow& window, WindowEvent& event)
{
    return window.pollEvent(event);
}

inline bool IsClosed(const WindowEvent& event)
{
    return event.type == sf::Event::Closed;
}

// A key pressed or released.
inline bool IsKey(const WindowEvent& event, sf::Keyboard::Key key)
{
    return (event.type == sf::Event::KeyPressed || event.type == sf::Event::KeyReleased) && event.key.code == key;
}

#endif
