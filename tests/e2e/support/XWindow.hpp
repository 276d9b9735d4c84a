#pragma once

#include <SFML/Graphics/Image.hpp>

#include <chrono>
#include <string>

struct _XDisplay;

// Drives another program's top-level window on an X display the way a user
// would: finds it by title, looks at it, types, clicks, resizes and closes it.
class XWindow
{
public:
    // Connects to `display` and waits up to `timeout` for a mapped window
    // titled `title`; Found() tells whether one appeared.
    XWindow(const std::string& display, const std::string& title, std::chrono::milliseconds timeout);
    ~XWindow();

    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool Found() const { return m_window != 0; }
    std::string Title();
    sf::Vector2u Size();
    sf::Vector2i Position(); // of its top-left corner on the screen
    sf::Image Screenshot();

    void PressKey(const char* key); // an X key name ("Escape", "a"), with the window focused
    void MoveMouse(int x, int y);   // relative to the window
    void Click(unsigned button);    // press and release a mouse button (1 is the left one) where the pointer is
    void TurnWheel(bool up);
    void Resize(unsigned width, unsigned height);
    void Focus(bool on); // give the focus to the window or take it away
    void RequestClose(); // what a window manager's close button sends

private:
    void Sync();

    // Xlib's Display and Window; Xlib.h stays out of this header, as its
    // macros (None, Bool) clash with other libraries' names.
    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
};
