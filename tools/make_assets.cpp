// Writes the demo's three assets into a folder, under Data/ (the build packs
// that into Data.zip with asset-tool).
#include "Music.hpp"
#include "Picture.hpp"
#include "SfmlMedia.hpp"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace
{
// Builds the picture and the music in code and copies the font from the command line, stopping at
// the first failure with exit code 1 and leaving earlier outputs in place.
const char* const PictureName = "Data/test.png";
const char* const FontName = "Data/A Cut Above The Rest.ttf";
const char* const MusicName = "Data/32084__Zelvo__Orchestral_5of5.ogg";

bool WriteMusic(const fs::path& path)
{
    const std::vector<std::int16_t> samples = ComposeMusic();
    sf::OutputSoundFile file;
    if (!OpenSoundFile(file, path.string(), MusicSampleRate, MusicChannels))
        return false;
    // The count is of single samples over all channels, not frames or bytes.
    file.write(samples.data(), samples.size());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: make-assets OUTPUT-FOLDER FONT.ttf\n";
        return 2;
    }
    const fs::path out = argv[1];
    try
    {
        // Must come first, since saving a file does not create its missing parent folders.
        fs::create_directories(out / "Data");
        if (!PaintPicture(800, 600).saveToFile((out / PictureName).string()) || !WriteMusic(out / MusicName))
            return 1;
        // Without overwrite_existing, a second run into the same folder would throw here.
        fs::copy_file(argv[2], out / FontName, fs::copy_options::overwrite_existing);
    }
    catch (const std::exception& error)
    {
        std::cerr << "make-assets: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
