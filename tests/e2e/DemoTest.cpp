// Runs the demo as a user would, on a virtual display of its own, with sound
// captured to a WAV file, over small assets that make faults easy to see.
#include "Processes.hpp"
#include "Scratch.hpp"
#include "SfmlMedia.hpp"
#include "SoundCapture.hpp"
#include "XWindow.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
const std::string PictureName = "Data/test.png";
const std::string FontName = "Data/A Cut Above The Rest.ttf";
const std::string MusicName = "Data/32084__Zelvo__Orchestral_5of5.ogg";

const sf::Color Red(200, 30, 30), Blue(30, 60, 200), Green(30, 180, 60), Yellow(220, 200, 40);
constexpr unsigned PictureWidth = 320, PictureHeight = 200;
constexpr double ToneSeconds = 1.0;

// A picture whose left half is one colour and right half another.
std::string TwoColourPicture(sf::Color left, sf::Color right)
{
    sf::Image image = BlankImage(PictureWidth, PictureHeight);
    for (unsigned y = 0; y < PictureHeight; ++y)
        for (unsigned x = 0; x < PictureWidth; ++x)
            SetPixel(image, x, y, x < PictureWidth / 2 ? left : right);
    if (!image.saveToFile("picture.png"))
        throw std::runtime_error("cannot write picture.png");
    return ReadWholeFile("picture.png");
}

// A 440 Hz tone, faded in and out over 10 ms.
std::string Tone()
{
    constexpr unsigned rate = 44100;
    std::vector<std::int16_t> samples;
    const auto count = static_cast<std::size_t>(ToneSeconds * rate);
    for (std::size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double fade = std::min({1.0, t / 0.01, (ToneSeconds - t) / 0.01});
        samples.push_back(static_cast<std::int16_t>(std::sin(2 * 3.14159265358979 * 440 * t) * fade * 16000));
    }
    {
        sf::OutputSoundFile file;
        if (!OpenSoundFile(file, "tone.ogg", rate, 1))
            throw std::runtime_error("cannot write tone.ogg");
        file.write(samples.data(), samples.size());
    }
    return ReadWholeFile("tone.ogg");
}

bool Near(sf::Color a, sf::Color b)
{
    return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12;
}

std::string Describe(sf::Color c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

class DemoTest : public testing::Test
{
protected:
    DemoTest()
    {
        // Above malloc's mmap threshold: bytes freed while the font still
        // reads them are unmapped, so using them crashes even where FreeType,
        // not being instrumented, hides it from ASan.
        EXPECT_GT(font.size(), 128u * 1024) << "the font must be large enough to show a freed buffer";
        fs::create_directories(run);
    }

    // Puts an asset into the run folder, loose or into Data.zip.
    void Loose(const std::string& name, const std::string& bytes) { WriteFile(run / name, bytes); }
    void Packed(std::vector<ZipEntry> entries) { WriteZip(run / "Data.zip", entries); }

    ChildProcess& Start()
    {
        std::map<std::string, std::string> environment = sound.Environment();
        environment["DISPLAY"] = display.Name();
        // Leak-checked runs preload Mesa's driver (see .ci/run): unloaded at
        // exit, its allocations could not be told from the demo's own.
        if (const char* preload = std::getenv("DEMO_TEST_PRELOAD"))
            environment["LD_PRELOAD"] = preload;
        demo = std::make_unique<ChildProcess>(std::vector<std::string>{ASSET_DEMO_PATH}, run, environment,
                                              scratch.Path() / "stdout.txt", scratch.Path() / "stderr.txt");
        return *demo;
    }

    std::unique_ptr<XWindow> AwaitWindow()
    {
        auto window = std::make_unique<XWindow>(display.Name(), "SFML window", 20s);
        // Give it time to draw a few frames.
        std::this_thread::sleep_for(1500ms);
        return window;
    }

    // What the window shows once its first frame is up (slow under sanitizers).
    static sf::Image Drawn(XWindow& window)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        sf::Image shot = window.Screenshot();
        auto blank = [&shot] {
            return shot.getSize().x > 20 && shot.getSize().y > 150 && PixelAt(shot, 20, 150) == sf::Color::Black;
        };
        while (blank() && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(200ms);
            shot = window.Screenshot();
        }
        return shot;
    }

    std::string Stdout() { return ReadWholeFile(scratch.Path() / "stdout.txt"); }
    std::string Stderr() { return ReadWholeFile(scratch.Path() / "stderr.txt"); }

    ScratchDir scratch;
    fs::path run = scratch.Path() / "run";
    fs::path wav = scratch.Path() / "music.wav";
    const std::string picture = TwoColourPicture(Red, Blue);
    const std::string font = ReadWholeFile(ASSET_DEMO_FONT);
    const std::string music = Tone();
    VirtualDisplay display;
    SoundCapture sound{scratch.Path(), wav};
    std::unique_ptr<ChildProcess> demo;
};

// The picture at the top-left at its own size, white text over it, black beyond.
void ExpectPictureWithText(const sf::Image& shot, sf::Color left, sf::Color right)
{
    ASSERT_EQ(shot.getSize(), sf::Vector2u(800, 600));
    struct Probe
    {
        unsigned x, y;
        sf::Color expected;
    };
    const Probe probes[] = {
        {20, 150, left},
        {PictureWidth / 2 - 2, PictureHeight - 2, left},
        {PictureWidth / 2 + 2, 150, right},
        {PictureWidth - 2, PictureHeight - 2, right},
        {PictureWidth + 2, 100, sf::Color::Black},
        {100, PictureHeight + 2, sf::Color::Black},
        {600, 400, sf::Color::Black},
        {799, 599, sf::Color::Black},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(Near(PixelAt(shot, p.x, p.y), p.expected))
            << "pixel (" << p.x << ", " << p.y << ") is " << Describe(PixelAt(shot, p.x, p.y)) << ", expected "
            << Describe(p.expected);
    // "Hello SFML" at size 50 lies in the picture's top band.
    int white = 0;
    for (unsigned y = 0; y < 70; ++y)
        for (unsigned x = 0; x < PictureWidth; ++x)
            white += Near(PixelAt(shot, x, y), sf::Color::White);
    EXPECT_GT(white, 500) << "too few white text pixels over the picture";
}

TEST_F(DemoTest, RunsFromTheArchiveAloneAndPlaysTheMusicOnce)
{
    Packed({{PictureName, picture}, {FontName, font}, {MusicName, music}});
    Start();
    const auto window = AwaitWindow();
    ASSERT_TRUE(window->Found()) << Stderr();
    EXPECT_EQ(window->Title(), "SFML window");
    EXPECT_EQ(window->Size(), sf::Vector2u(800, 600));
    // Wholly on the 1600 x 1200 screen, with no window manager to place it.
    const sf::Vector2i at = window->Position();
    EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x + 800 <= 1600 && at.y + 600 <= 1200)
        << "the window lies off the screen, at (" << at.x << ", " << at.y << ")";
    ExpectPictureWithText(Drawn(*window), Red, Blue);

    // Nothing but the close button and Escape ends it.
    struct Row
    {
        const char* what;
        std::function<void(XWindow&)> send;
    };
    const Row mustNotClose[] = {
        {"mouse moved to (0, 0)", [](XWindow& w) { w.MoveMouse(0, 0); }},
        {"mouse moved to (400, 200)", [](XWindow& w) { w.MoveMouse(400, 200); }},
        {"left click at (400, 200)",
         [](XWindow& w) {
             w.MoveMouse(400, 200);
             w.Click(1);
         }},
        {"mouse moved to (799, 399)", [](XWindow& w) { w.MoveMouse(799, 399); }},
        {"mouse moved outside, to (1000, 500)", [](XWindow& w) { w.MoveMouse(1000, 500); }},
        {"resized to 400 x 300", [](XWindow& w) { w.Resize(400, 300); }},
        {"resized to 1000 x 700", [](XWindow& w) { w.Resize(1000, 700); }},
        {"focus lost", [](XWindow& w) { w.Focus(false); }},
        {"focus gained", [](XWindow& w) { w.Focus(true); }},
        {"wheel turned up", [](XWindow& w) { w.TurnWheel(true); }},
        {"wheel turned down", [](XWindow& w) { w.TurnWheel(false); }},
        {"key a", [](XWindow& w) { w.PressKey("a"); }},
        {"key Z", [](XWindow& w) { w.PressKey("Z"); }},
        {"key space", [](XWindow& w) { w.PressKey("space"); }},
        {"key Return", [](XWindow& w) { w.PressKey("Return"); }},
        {"key F1", [](XWindow& w) { w.PressKey("F1"); }},
    };
    for (const Row& row : mustNotClose)
    {
        row.send(*window);
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(demo->Running()) << "the demo ended on: " << row.what;
    }
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(demo->Running()) << "the demo ended on an event that is not Escape or close";

    window->PressKey("Escape");
    EXPECT_EQ(demo->Wait(10s), 0) << Stderr();
    EXPECT_EQ(Stdout(), "");
    sound.Finish();

    // The tone, once through, then silence while the window stayed open.
    const std::vector<double> levels = WavLevels(wav, 20);
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > 0.05)
            loud.push_back(i);
    ASSERT_FALSE(loud.empty()) << "no music was heard";
    const double heard = static_cast<double>(loud.size()) * 0.02;
    const double span = static_cast<double>(loud.back() - loud.front() + 1) * 0.02;
    // Loose enough for a loaded machine, tight enough to tell once from twice.
    EXPECT_NEAR(heard, ToneSeconds, 0.3) << "the music did not play exactly once";
    EXPECT_NEAR(span, ToneSeconds, 0.3) << "the music was not heard in one piece";
    EXPECT_GT(static_cast<double>(levels.size() - loud.back()) * 0.02, 2.0) << "no silence after the music";
}

TEST_F(DemoTest, RunsFromLooseFilesAndClosesFromTheCloseButton)
{
    Loose(PictureName, TwoColourPicture(Green, Yellow));
    Loose(FontName, font);
    Loose(MusicName, music);
    Start();
    const auto window = AwaitWindow();
    ASSERT_TRUE(window->Found()) << Stderr();
    ExpectPictureWithText(Drawn(*window), Green, Yellow);
    window->RequestClose();
    EXPECT_EQ(demo->Wait(10s), 0) << Stderr();
    EXPECT_EQ(Stdout(), "");
}

TEST_F(DemoTest, ALooseFileWinsOverAPackedOne)
{
    Packed({{PictureName, picture}, {FontName, font}, {MusicName, music}});
    Loose(PictureName, TwoColourPicture(Green, Yellow));
    Start();
    const auto window = AwaitWindow();
    ASSERT_TRUE(window->Found()) << Stderr();
    ExpectPictureWithText(Drawn(*window), Green, Yellow);
    window->PressKey("Escape");
    EXPECT_EQ(demo->Wait(10s), 0) << Stderr();
}

TEST_F(DemoTest, RunsOnTheAssetsTheBuildMakes)
{
    fs::copy_file(fs::path(ASSET_DIR) / "Data.zip", run / "Data.zip");
    Start();
    const auto window = AwaitWindow();
    ASSERT_TRUE(window->Found()) << Stderr();
    window->PressKey("Escape");
    EXPECT_EQ(demo->Wait(10s), 0) << Stderr();
    EXPECT_EQ(Stdout(), "");
}

TEST_F(DemoTest, StopsWithStatusOneAtTheFirstAssetItCannotUse)
{
    struct Row
    {
        const char* what;
        std::vector<ZipEntry> packed;
        std::string expectedStdout;
    };
    const Row rows[] = {
        {"picture missing", {{FontName, font}, {MusicName, music}}, "Can't open file: " + PictureName + "\n"},
        // The music is missing too: had it been fetched, its line would show.
        {"font not a font", {{PictureName, picture}, {FontName, "not a font at all"}}, ""},
        {"music missing", {{PictureName, picture}, {FontName, font}}, "Can't open file: " + MusicName + "\n"},
        {"music not music", {{PictureName, picture}, {FontName, font}, {MusicName, "not music"}}, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Packed(row.packed);
        Start();
        EXPECT_EQ(demo->Wait(30s), 1) << Stderr();
        EXPECT_EQ(Stdout(), row.expectedStdout);
    }
}

// SFML aborts without a display and crashes on one without OpenGL: the demo
// must say what is wrong in one line and end with status 1 instead.
TEST(DemoWithoutDisplay, SaysSoAndFails)
{
    ScratchDir scratch;
    const VirtualDisplay withoutOpenGL({"-extension", "GLX"});
    struct Row
    {
        const char* what;
        std::string display;
        std::string expectedError;
    };
    const Row rows[] = {
        {"no server at DISPLAY", ":4095", "cannot open a display"},
        {"DISPLAY empty", "", "cannot open a display"},
        {"a display without GLX", withoutOpenGL.Name(), "no OpenGL"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ChildProcess demo({ASSET_DEMO_PATH}, scratch.Path(), {{"DISPLAY", row.display}}, "",
                          scratch.Path() / "err.txt");
        EXPECT_EQ(demo.Wait(30s), 1);
        const std::string err = ReadWholeFile(scratch.Path() / "err.txt");
        EXPECT_NE(err.find(row.expectedError), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}
} // namespace
