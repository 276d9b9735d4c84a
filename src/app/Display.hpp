#pragma once

struct _XDisplay;

// A connection to the X display, held while the demo runs. SFML 2 and SFML 3
// both print a line and abort the process when they cannot reach the display,
// and both crash on a display without OpenGL (GLX), so the demo connects and
// looks first. The connection stays open because an X server with no client
// left resets, and a window opened during the reset would fail (Xvfb does this
// by default).
class DisplayConnection
{
public:
    DisplayConnection();
    ~DisplayConnection();

    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    bool IsOpen() const { return m_display != nullptr; }
    bool HasOpenGL() const;

private:
    _XDisplay* m_display;
};
