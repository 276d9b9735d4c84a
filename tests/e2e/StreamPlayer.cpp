// Takes assets through AssetInputStream as a game would, in the folder it is
// started in (Data.zip there, or loose files):
//   stream-player music NAME            plays the music to its end; prints its duration
//   stream-player graphics PICTURE FONT  a texture and a font from streams; prints what they hold
// Exits 1, with a line on standard error, when one cannot be used.
#include "AssetInputStream.hpp"
#include "SfmlMedia.hpp"

#include <SFML/Graphics/Texture.hpp>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

using namespace assetloader;

namespace
{
int PlayMusic(const char* name)
{
    // Declared first: the music reads the stream until it goes.
    AssetInputStream stream(name);
    sf::Music music;
    if (!stream.IsOpen() || !music.openFromStream(stream))
    {
        std::cerr << "stream-player: cannot open the music " << name << '\n';
        return 1;
    }
    std::cout << "duration " << music.getDuration().asSeconds() << std::endl;
    music.play();
    while (IsPlaying(music))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

int LoadGraphics(const char* pictureName, const char* fontName)
{
    AssetInputStream picture(pictureName), fontStream(fontName);
    sf::Texture texture;
    sf::Font font;
    if (!picture.IsOpen() || !texture.loadFromStream(picture))
    {
        std::cerr << "stream-player: cannot load the texture " << pictureName << '\n';
        return 1;
    }
    if (!fontStream.IsOpen() || !OpenFontFromStream(font, fontStream))
    {
        std::cerr << "stream-player: cannot open the font " << fontName << '\n';
        return 1;
    }
    const sf::Image image = texture.copyToImage();
    const sf::Color pixel = PixelAt(image, image.getSize().x / 2, image.getSize().y / 2);
    std::cout << "texture " << image.getSize().x << 'x' << image.getSize().y << " centre " << int(pixel.r) << ','
              << int(pixel.g) << ',' << int(pixel.b) << '\n';
    // A glyph is read from the font's stream when it is first drawn.
    const float advance = font.getGlyph('A', 40, false).advance;
    std::cout << "font " << font.getInfo().family << " glyph " << (advance > 0 ? "drawn" : "empty") << '\n';
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "music") == 0)
        return PlayMusic(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "graphics") == 0)
        return LoadGraphics(argv[2], argv[3]);
    std::cerr << "usage: stream-player music NAME | graphics PICTURE FONT\n";
    return 2;
}
