#include "Display.hpp"
#include "FileData.hpp"
#include "Sfml.hpp"

#include <exception>
#include <iostream>

namespace
{
int RunDemo()
{
    sf::RenderWindow window =
        OpenWindow(800, 600, 32, "SFML window", sf::Style::Resize | sf::Style::Close, sf::ContextSettings{24, 8, 0});
    CentreOnScreen(window);
    sf::Texture image;

    // Each FileData is declared before the SFML object that reads it, so it is
    // destroyed after it. The texture copies its pixels while loading; the font
    // and the music keep reading their bytes for as long as they exist.
    FileData assets("Data/test.png");
    if (!image.loadFromMemory(assets.GetData(), assets.GetSize()))
        return 1;

    sf::Sprite sprite(image);
    FileData fontBytes;
    sf::Font font;
    fontBytes.Load("Data/A Cut Above The Rest.ttf");
    if (!OpenFontFromMemory(font, fontBytes.GetData(), fontBytes.GetSize()))
        return 1;

    sf::Text text = MakeText("Hello SFML", font, 50);
    sf::Music music;
    assets.Load("Data/32084__Zelvo__Orchestral_5of5.ogg");
    if (!music.openFromMemory(assets.GetData(), assets.GetSize()))
        return 1;

    music.play();
    while (window.isOpen())
    {
        WindowEvent event;
        while (PollEvent(window, event))
        {
            if (IsClosed(event) || IsKey(event, sf::Keyboard::Key::Escape))
                window.close();
        }
        window.clear(sf::Color(0, 0, 0, 255));
        window.draw(sprite);
        window.draw(text);
        window.display();
    }
    music.stop();
    return 0;
}
} // namespace

int main()
{
    const DisplayConnection display;
    if (!display.IsOpen())
    {
        std::cerr << "asset-demo: cannot open a display (is DISPLAY set? try running under Xvfb)\n";
        return 1;
    }
    if (!display.HasOpenGL())
    {
        std::cerr << "asset-demo: the display has no OpenGL (no GLX extension)\n";
        return 1;
    }
    try
    {
        return RunDemo();
    }
    catch (const std::exception& error)
    {
        std::cerr << "asset-demo: " << error.what() << '\n';
        return 1;
    }
}
