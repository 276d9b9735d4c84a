// AssetInputStream on the SFML the build uses, in programs of their own
// (stream-player): the demo's music streamed from a stored and from a
// deflated entry is heard whole, once; a texture and a font come from streams.
#include "AssetInputStream.hpp"
#include "Processes.hpp"
#include "Scratch.hpp"
#include "SfmlMedia.hpp"
#include "SoundCapture.hpp"
#include "ZipWriter.hpp"

#include <SFML/Audio/InputSoundFile.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace assetloader;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
const std::string PictureName = "Data/test.png";
const std::string FontName = "Data/A Cut Above The Rest.ttf";
const std::string MusicName = "Data/32084__Zelvo__Orchestral_5of5.ogg";

std::string BuiltAsset(const std::string& name)
{
    return ReadWholeFile(fs::path(ASSET_DIR) / name);
}

// What a child needs in its environment besides `more`: leak-checked runs
// preload Mesa's driver (see .ci/run and DemoTest.cpp).
std::map<std::string, std::string> ChildEnvironment(std::map<std::string, std::string> more)
{
    if (const char* preload = std::getenv("DEMO_TEST_PRELOAD"))
        more["LD_PRELOAD"] = preload;
    return more;
}

// How long a recording is loud, from its first loud 20 ms to its last, and
// for how much of that.
struct Loudness
{
    double span = 0, heard = 0;
};

Loudness LoudnessOf(const fs::path& wav)
{
    const std::vector<double> levels = WavLevels(wav, 20);
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > 0.02)
            loud.push_back(i);
    if (loud.empty())
        return {};
    return {static_cast<double>(loud.back() - loud.front() + 1) * 0.02, static_cast<double>(loud.size()) * 0.02};
}

TEST(AssetStreamSfml, PlaysTheDemosMusicThroughAStreamStoredAndDeflated)
{
    ScratchDir scratch;
    const std::string music = BuiltAsset(MusicName);
    // The music itself, decoded to a WAV file: what the captures must hold.
    sf::InputSoundFile file;
    ASSERT_TRUE(file.openFromMemory(music.data(), music.size())) << "the build's music is missing";
    std::vector<std::int16_t> samples(static_cast<std::size_t>(file.getSampleCount()));
    samples.resize(static_cast<std::size_t>(file.read(samples.data(), samples.size())));
    {
        sf::OutputSoundFile decoded;
        ASSERT_TRUE(OpenSoundFile(decoded, "decoded.wav", file.getSampleRate(), file.getChannelCount()));
        decoded.write(samples.data(), samples.size());
    }
    const Loudness source = LoudnessOf(scratch.Path() / "decoded.wav");
    ASSERT_GT(source.span, 10.0);

    struct Row
    {
        const char* what;
        bool deflated;
    };
    const Row rows[] = {{"stored", false}, {"deflated", true}};
    struct Playing
    {
        fs::path folder;
        std::unique_ptr<SoundCapture> sound;
        std::unique_ptr<ChildProcess> player;
    };
    // Both at once, each heard by a capture of its own: the music is long.
    std::vector<Playing> playing;
    for (const Row& row : rows)
    {
        Playing p{scratch.Path() / row.what, nullptr, nullptr};
        fs::create_directories(p.folder);
        WriteZip(p.folder / "Data.zip", {{MusicName, music, row.deflated}});
        p.sound = std::make_unique<SoundCapture>(p.folder, p.folder / "music.wav");
        p.player = std::make_unique<ChildProcess>(std::vector<std::string>{STREAM_PLAYER_PATH, "music", MusicName},
                                                  p.folder, ChildEnvironment(p.sound->Environment()),
                                                  p.folder / "stdout.txt", p.folder / "stderr.txt");
        playing.push_back(std::move(p));
    }
    for (std::size_t i = 0; i < playing.size(); ++i)
    {
        SCOPED_TRACE(rows[i].what);
        Playing& p = playing[i];
        EXPECT_EQ(p.player->Wait(std::chrono::seconds(static_cast<int>(source.span) + 60)), 0)
            << ReadWholeFile(p.folder / "stderr.txt");
        EXPECT_EQ(ReadWholeFile(p.folder / "stdout.txt").rfind("duration ", 0), 0u);
        p.sound->Finish();

        const Loudness heard = LoudnessOf(p.folder / "music.wav");
        ASSERT_GT(heard.span, 0.0) << "no music was heard";
        // Once through, in one piece: as long as the music itself.
        EXPECT_NEAR(heard.span, source.span, 1.0) << "the music was not heard once through";
        EXPECT_GT(heard.heard, 0.95 * source.heard) << "the music broke off on the way";
    }
}

TEST(AssetStreamSfml, TakesATextureAnImageAndAFontFromStreams)
{
    ScratchDir scratch;
    const std::string picture = BuiltAsset(PictureName), font = BuiltAsset(FontName);
    WriteZip("Data.zip", {{PictureName, picture, true}, {FontName, font, false}});
    sf::Image expected;
    ASSERT_TRUE(expected.loadFromMemory(picture.data(), picture.size())) << "the build's picture is missing";

    // An image needs no display: here.
    AssetInputStream stream(PictureName);
    sf::Image image;
    ASSERT_TRUE(image.loadFromStream(stream));
    ASSERT_EQ(image.getSize(), expected.getSize());
    EXPECT_EQ(std::memcmp(image.getPixelsPtr(), expected.getPixelsPtr(), 4u * image.getSize().x * image.getSize().y), 0)
        << "the image from the stream differs";

    // A texture and a font's glyphs need OpenGL: in a program of their own on a display of its own.
    const VirtualDisplay display;
    ChildProcess player({STREAM_PLAYER_PATH, "graphics", PictureName, FontName}, scratch.Path(),
                        ChildEnvironment({{"DISPLAY", display.Name()}}), scratch.Path() / "stdout.txt",
                        scratch.Path() / "stderr.txt");
    EXPECT_EQ(player.Wait(60s), 0) << ReadWholeFile(scratch.Path() / "stderr.txt");
    const sf::Color centre = PixelAt(expected, expected.getSize().x / 2, expected.getSize().y / 2);
    EXPECT_EQ(ReadWholeFile(scratch.Path() / "stdout.txt"),
              "texture " + std::to_string(expected.getSize().x) + 'x' + std::to_string(expected.getSize().y) +
                  " centre " + std::to_string(centre.r) + ',' + std::to_string(centre.g) + ',' +
                  std::to_string(centre.b) + "\nfont DejaVu Sans glyph drawn\n");
}
} // namespace
