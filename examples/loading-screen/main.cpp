// A loading screen: a level of a few hundred pictures loaded in the background
// by a LoadJob, a progress bar drawn from its counts, and a texture made from
// each picture as it arrives, while the rest still load.
//
//   loading-screen --make-level FOLDER      writes the level's pictures into FOLDER/Level/
//   asset-tool pack FOLDER/Level -o Level.zip --method bzip2
//   loading-screen [ARCHIVE] [--threads N]  loads them from ARCHIVE (Level.zip)
//
// It prints a line a frame (what the bar showed) and one when the level has
// loaded, shows the level for a second and ends; Escape or closing the window
// leaves it half loaded.
#include "Sfml.hpp"      // the demo's window and event calls, alike on SFML 2 and 3
#include "SfmlMedia.hpp" // BlankImage and SetPixel, alike on SFML 2 and 3

#include <AssetLoader/LoadJob.hpp>
#include <AssetLoader/SearchPath.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr unsigned LevelSize = 300;   // pictures
constexpr unsigned PictureSide = 128; // pixels
constexpr unsigned Columns = 20;      // thumbnails a row
constexpr float ThumbnailSide = 32;   // pixels on screen
const sf::Vector2f BarAt(80, 540), BarSize(640, 24);
const sf::Color Background(20, 20, 30), BarTrack(60, 60, 70), BarFill(80, 200, 120);

// The level's asset names, as a level file would list them.
std::vector<std::string> LevelNames()
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < LevelSize; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "Level/%03u.bmp", i);
        names.push_back(name);
    }
    return names;
}

// Uncompressed BMPs, a pattern a picture, which the packer compresses and the
// loading threads decompress.
int MakeLevel(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "Level");
    const std::vector<std::string> names = LevelNames();
    for (unsigned i = 0; i < names.size(); ++i)
    {
        sf::Image picture = BlankImage(PictureSide, PictureSide);
        for (unsigned y = 0; y < PictureSide; ++y)
            for (unsigned x = 0; x < PictureSide; ++x)
                SetPixel(picture, x, y,
                         sf::Color(static_cast<std::uint8_t>(i * 37 + x), static_cast<std::uint8_t>(i * 91 + y),
                                   static_cast<std::uint8_t>((x ^ y) * (i % 7 + 1))));
        if (!picture.saveToFile((folder / names[i]).string()))
        {
            std::cerr << "loading-screen: cannot write " << (folder / names[i]).string() << '\n';
            return 1;
        }
    }
    return 0;
}

int ShowLoadingScreen(const std::string& archive, unsigned threads)
{
    if (!assetloader::Mount(archive))
    {
        std::cerr << "loading-screen: cannot open " << archive << '\n';
        return 1;
    }
    sf::RenderWindow window =
        OpenWindow(800, 600, 32, "Loading screen", sf::Style::Titlebar | sf::Style::Close, sf::ContextSettings());
    CentreOnScreen(window);
    window.setFramerateLimit(60);

    assetloader::LoadJob job(LevelNames(), threads); // starts loading at once
    std::vector<sf::Texture> textures(job.Total());
    std::vector<std::size_t> shown; // the textures made, in the order they came
    std::size_t handedOver = 0;
    unsigned frame = 0;
    std::optional<sf::Clock> loaded; // since the level finished loading
    while (window.isOpen())
    {
        WindowEvent event;
        while (PollEvent(window, event))
        {
            if (!IsClosed(event) && !IsKey(event, sf::Keyboard::Key::Escape))
                continue;
            std::cout << "cancelled at " << job.Finished() << '/' << job.Total() << '\n';
            return 0; // the job cancels and waits for the loads under way as it goes
        }

        // Textures from what has arrived, for at most 8 ms a frame, so that
        // frames keep coming while the level loads; every name is handed over
        // once, a missed one with an empty asset.
        const sf::Clock budget;
        while (budget.getElapsedTime() < sf::milliseconds(8))
        {
            std::optional<assetloader::LoadedAsset> ready = job.TakeReady();
            if (!ready)
                break;
            ++handedOver;
            const assetloader::Asset& asset = ready->asset;
            if (asset && textures[ready->index].loadFromMemory(asset.bytes.get(), asset.size))
                shown.push_back(ready->index);
        }
        // Done with names unfinished: a load threw (std::bad_alloc), and
        // Wait() rethrows it.
        if (job.Done() && job.Finished() < job.Total())
            job.Wait();

        const std::size_t finished = job.Finished();
        window.clear(Background);
        for (const std::size_t index : shown)
        {
            sf::Sprite sprite(textures[index]);
            sprite.setScale({ThumbnailSide / PictureSide, ThumbnailSide / PictureSide});
            sprite.setPosition({80 + ThumbnailSide * static_cast<float>(index % Columns),
                                20 + ThumbnailSide * static_cast<float>(index / Columns)});
            window.draw(sprite);
        }
        sf::RectangleShape bar(BarSize);
        bar.setPosition(BarAt);
        bar.setFillColor(BarTrack);
        window.draw(bar);
        bar.setSize({BarSize.x * static_cast<float>(finished) / static_cast<float>(job.Total()), BarSize.y});
        bar.setFillColor(BarFill);
        window.draw(bar);
        window.display();
        std::cout << "frame " << ++frame << ": " << finished << '/' << job.Total() << " finished, " << shown.size()
                  << " textures\n";

        if (handedOver == job.Total() && !loaded)
        {
            loaded.emplace();
            std::cout << "level loaded in " << frame << " frames: " << shown.size() << " of " << job.Total()
                      << " pictures, " << job.BytesLoaded() << " bytes\n";
        }
        if (loaded && loaded->getElapsedTime() > sf::seconds(1))
            window.close();
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        if (args.size() == 2 && args[0] == "--make-level")
            return MakeLevel(args[1]);
        std::string archive = "Level.zip";
        unsigned threads = 0;
        for (std::size_t i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--threads" && i + 1 < args.size())
                threads = static_cast<unsigned>(std::stoul(args[++i]));
            else if (args[i].rfind("--", 0) != 0)
                archive = args[i];
            else
            {
                std::cerr << "usage: loading-screen --make-level FOLDER\n"
                             "       loading-screen [ARCHIVE] [--threads N]\n";
                return 2;
            }
        }
        return ShowLoadingScreen(archive, threads);
    }
    catch (const std::exception& error)
    {
        std::cerr << "loading-screen: " << error.what() << '\n';
        return 1;
    }
}
