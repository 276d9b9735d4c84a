/*
 * Connects to the display named by DISPLAY; a failed connection leaves a null pointer, which the
 * later calls test first.
 */
#include "Display.hpp"

#include <X11/Xlib.h>

DisplayConnection::DisplayConnection() : m_display(XOpenDisplay(nullptr)) {}

bool DisplayConnection::HasOpenGL() const
{
    int opcode = 0, firstEvent = 0, firstError = 0;
    return m_display && XQueryExtension(m_display, "GLX", &opcode, &firstEvent, &firstError);
}

DisplayConnection::~DisplayConnection()
{
    if (m_display)
        XCloseDisplay(m_display);
}
