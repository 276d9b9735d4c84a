// Writes the demo's assets into a folder: the three files under Data/, and
// Data.zip holding the same three.
#include "Music.hpp"
#include "Picture.hpp"
#include "SfmlMedia.hpp"
#include "ZipWriter.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{
const char* const PictureName = "Data/test.png";
const char* const FontName = "Data/A Cut Above The Rest.ttf";
const char* const MusicName = "Data/32084__Zelvo__Orchestral_5of5.ogg";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteMusic(const fs::path& path)
{
    const std::vector<std::int16_t> samples = ComposeMusic();
    sf::OutputSoundFile file;
    if (!OpenSoundFile(file, path.string(), MusicSampleRate, MusicChannels))
        return false;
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
        fs::create_directories(out / "Data");
        if (!PaintPicture(800, 600).saveToFile((out / PictureName).string()) || !WriteMusic(out / MusicName))
            return 1;
        fs::copy_file(argv[2], out / FontName, fs::copy_options::overwrite_existing);

        std::vector<ZipEntry> entries;
        for (const char* name : {PictureName, FontName, MusicName})
            entries.emplace_back(name, ReadAll(out / name));
        WriteZip(out / "Data.zip", entries);
    }
    catch (const std::exception& error)
    {
        std::cerr << "make-assets: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
