/*
 * Finds a program's window by its title on a given X display, then reads its state and drives it
 * as a user would. The constructor polls for the window and keeps its id for the other methods,
 * which ask the server about it or send it input. Methods that send something end with Sync, so
 * the server has handled the request when they return.
 */
#include "XWindow.hpp"
#include "SfmlMedia.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>

namespace
{

// The window may go away while we talk to it; that is for the test to judge,
// not a reason to end the test process, which is what Xlib does by default.
int IgnoreErrors(::Display*, XErrorEvent*)
{
    return 0;
}

::Window FindByTitle(::Display* display, ::Window parent, const std::string& title)
{
    ::Window root = 0, parentOut = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    ::Window found = 0;
    // Depth first: each child is tested before its own descendants, and the search stops at the
    // first match. A window that isn't viewable yet is passed over, so the caller can poll until
    // it is shown.
    for (unsigned i = 0; i < count && !found; ++i)
    {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (name)
            XFree(name);
        if (!found)
            found = FindByTitle(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}
} // namespace

XWindow::XWindow(const std::string& display, const std::string& title, std::chrono::milliseconds timeout)
{
    // The handler is one for the whole process, not for this connection.
    XSetErrorHandler(IgnoreErrors);
    m_display = XOpenDisplay(display.c_str());
    if (!m_display)
        throw std::runtime_error("cannot connect to display " + display);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches at least once, even with no timeout; m_window is left 0 when nothing was found.
    while (!(m_window = FindByTitle(m_display, DefaultRootWindow(m_display), title)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

XWindow::~XWindow()
{
    XCloseDisplay(m_display);
}

void XWindow::Sync()
{
    // Waits until the server has processed what was sent; False keeps events already queued.
    XSync(m_display, False);
}

std::string XWindow::Title()
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(m_display, m_window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

sf::Vector2u XWindow::Size()
{
    // Zeroed, so a window that has gone gives a size of 0 by 0.
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, m_window, &attributes);
    return {static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
}

sf::Vector2i XWindow::Position()
{
    int x = 0, y = 0;
    ::Window child = 0;
    // Translates the window's own corner (0, 0) into root coordinates; `child` is required by the
    // call but not used.
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y};
}

sf::Image XWindow::Screenshot()
{
    const sf::Vector2u size = Size();
    sf::Image image = BlankImage(size.x, size.y);
    XImage* shot = XGetImage(m_display, m_window, 0, 0, size.x, size.y, AllPlanes, ZPixmap);
    // The window can go between the size query and this one; the caller then gets the blank image.
    if (!shot)
        return image;
    for (unsigned y = 0; y < size.y; ++y)
        for (unsigned x = 0; x < size.x; ++x)
        {
            // Takes the pixel as 0xRRGGBB, as on a 24-bit display: 0x50C878 becomes 80, 200, 120,
            // each cast keeping the low 8 bits.
            const unsigned long pixel = XGetPixel(shot, static_cast<int>(x), static_cast<int>(y));
            SetPixel(image, x, y,
                     sf::Color(static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                               static_cast<std::uint8_t>(pixel)));
        }
    XDestroyImage(shot);
    return image;
}

void XWindow::PressKey(const char* key)
{
    // A faked key goes to whichever window has the focus, so take it first.
    Focus(true);
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(key));
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    Sync();
}

void XWindow::MoveMouse(int x, int y)
{
    XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, x, y);
    Sync();
}

// Presses and releases at the pointer's current place, so call MoveMouse first to choose where.
void XWindow::Click(unsigned button)
{
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    Sync();
}

void XWindow::TurnWheel(bool up)
{
    // X reports wheel steps as buttons: 4 is up, 5 is down.
    Click(up ? 4 : 5);
}

void XWindow::Resize(unsigned width, unsigned height)
{
    XResizeWindow(m_display, m_window, width, height);
    Sync();
}

void XWindow::Focus(bool on)
{
    // Giving the focus to the root window takes it away from ours.
    const ::Window target = on ? m_window : DefaultRootWindow(m_display);
    XSetInputFocus(m_display, target, RevertToPointerRoot, CurrentTime);
    Sync();
}

void XWindow::RequestClose()
{
    // Sends the message a window manager sends for the close button. The program decides what to
    // do with it, so the window may still be there on return.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, m_window, False, NoEventMask, &event);
    Sync();
}
