// xdrive: drives the demo's window on $DISPLAY from a script.
//   xdrive probe              exit 0 when the display can be reached
//   xdrive screenshot FILE    wait for the window, save what it shows as PNG
//   xdrive key NAME           press and release a key in the window ("Escape")
#include "XWindow.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    const std::string command = argc > 1 ? argv[1] : "";
    if (!display || (command != "probe" && argc != 3))
    {
        std::cerr << "usage: xdrive probe | screenshot FILE | key NAME (with DISPLAY set)\n";
        return 2;
    }
    try
    {
        XWindow window(display, "SFML window", std::chrono::seconds(command == "probe" ? 0 : 20));
        if (command == "probe")
            return 0;
        if (!window.Found())
        {
            std::cerr << "xdrive: no window titled \"SFML window\" on " << display << '\n';
            return 1;
        }
        if (command == "screenshot")
            return window.Screenshot().saveToFile(argv[2]) ? 0 : 1;
        if (command == "key")
        {
            window.PressKey(argv[2]);
            return 0;
        }
    }
    catch (const std::exception& error)
    {
        std::cerr << "xdrive: " << error.what() << '\n';
        return 1;
    }
    return 2;
}
