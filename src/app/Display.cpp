#include "Display.hpp"

#include <X11/Xlib.h>

bool DisplayAvailable()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
