// Runs the loading-screen example as a player would, on a virtual display of
// its own, over a level it made and asset-tool packed: watches the bar grow in
// screenshots, and checks what it printed a frame against what was drawn.
#include "Processes.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "SfmlMedia.hpp"
#include "XWindow.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
constexpr std::size_t LevelSize = 300;
// Where the example draws its bar, a row through its middle, and its colours.
constexpr unsigned BarLeft = 80, BarRow = 552, BarWidth = 640;
const sf::Color BarFill(80, 200, 120), BarTrack(60, 60, 70);

// What the example printed for one frame.
struct Frame
{
    std::size_t finished, total, textures;
};

std::vector<Frame> Frames(const std::string& out)
{
    std::vector<Frame> frames;
    for (const std::string& text : Lines(out))
    {
        Frame frame{};
        char end = 0;
        if (std::sscanf(text.c_str(), "frame %*u: %zu/%zu finished, %zu textures%c", &frame.finished, &frame.total,
                        &frame.textures, &end) == 3)
            frames.push_back(frame);
    }
    return frames;
}

bool Near(sf::Color a, sf::Color b)
{
    return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12;
}

// How many pixels of the bar are filled; null when the shot shows no bar (the
// window before its first frame, or going away).
std::optional<unsigned> BarFilled(const sf::Image& shot)
{
    if (shot.getSize() != sf::Vector2u(800, 600))
        return std::nullopt;
    unsigned filled = 0;
    for (unsigned x = BarLeft; x < BarLeft + BarWidth; ++x)
    {
        const sf::Color c = PixelAt(shot, x, BarRow);
        if (Near(c, BarFill))
            ++filled;
        else if (!Near(c, BarTrack))
            return std::nullopt;
    }
    return filled;
}

// The width the example draws for `finished` of `total`, in pixels.
double BarFor(std::size_t finished, std::size_t total)
{
    return BarWidth * static_cast<double>(finished) / static_cast<double>(total);
}

class LoadingScreenTest : public testing::Test
{
protected:
    // The level's pictures, as the example makes them, packed into
    // run/Level.zip with bzip2, slow to decode: on one loading thread the
    // level takes about a second here, many frames.
    void MakeLevel(const std::vector<std::string>& leftOut = {})
    {
        const fs::path pictures = scratch.Path() / "pictures";
        const ProgramRun made = RunProgram({LOADING_SCREEN_PATH, "--make-level", pictures.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        for (const std::string& name : leftOut)
            ASSERT_TRUE(fs::remove(pictures / name)) << name;
        fs::create_directories(run);
        const ProgramRun packed = RunProgram({ASSET_TOOL_PATH, "pack", (pictures / "Level").string(), "-o",
                                              (run / "Level.zip").string(), "--method", "bzip2"});
        ASSERT_EQ(packed.status, 0) << packed.err;
    }

    // Starts it on one loading thread and waits for its window.
    std::unique_ptr<XWindow> Start()
    {
        std::map<std::string, std::string> environment{{"DISPLAY", display.Name()}};
        // As for the demo (see DemoTest): leak-checked runs preload Mesa's driver.
        if (const char* preload = std::getenv("DEMO_TEST_PRELOAD"))
            environment["LD_PRELOAD"] = preload;
        program =
            std::make_unique<ChildProcess>(std::vector<std::string>{LOADING_SCREEN_PATH, "--threads", "1"}, run,
                                           environment, scratch.Path() / "stdout.txt", scratch.Path() / "stderr.txt");
        return std::make_unique<XWindow>(display.Name(), "Loading screen", 20s);
    }

    // The bar's filled width in each screenshot that shows the bar, taken
    // until `enough` says so or the program ends.
    std::vector<unsigned> WatchBar(XWindow& window, const std::function<bool(unsigned)>& enough)
    {
        std::vector<unsigned> widths;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (program->Running() && std::chrono::steady_clock::now() < deadline)
        {
            const std::optional<unsigned> width = BarFilled(window.Screenshot());
            if (!width)
                continue;
            widths.push_back(*width);
            if (enough(*width))
                break;
        }
        return widths;
    }

    std::string Stdout() { return ReadWholeFile(scratch.Path() / "stdout.txt"); }
    std::string Stderr() { return ReadWholeFile(scratch.Path() / "stderr.txt"); }

    ScratchDir scratch;
    fs::path run = scratch.Path() / "run";
    VirtualDisplay display;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(LoadingScreenTest, DrawsTheBarGrowingWhileTexturesAreMadeAndEndsWithTheLevel)
{
    MakeLevel();
    const auto window = Start();
    ASSERT_TRUE(window->Found()) << Stderr();
    const std::vector<unsigned> widths = WatchBar(*window, [](unsigned) { return false; });
    ASSERT_EQ(program->Wait(30s), 0) << Stderr();
    const std::string out = Stdout();

    // Each frame's counts: the bar's count never goes back and ends at the
    // total, and textures were made while the rest still loaded.
    const std::vector<Frame> frames = Frames(out);
    ASSERT_FALSE(frames.empty()) << out;
    bool texturesWhileLoading = false;
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(frames[i].total, LevelSize);
        if (i > 0)
        {
            EXPECT_GE(frames[i].finished, frames[i - 1].finished);
            EXPECT_GE(frames[i].textures, frames[i - 1].textures);
        }
        EXPECT_LE(frames[i].textures, frames[i].finished);
        texturesWhileLoading |= frames[i].textures > 0 && frames[i].finished < LevelSize;
    }
    EXPECT_EQ(frames.back().finished, LevelSize);
    EXPECT_EQ(frames.back().textures, LevelSize);
    EXPECT_TRUE(texturesWhileLoading) << "no texture was made before the last picture had loaded";
    EXPECT_NE(out.find(" frames: 300 of 300 pictures, "), std::string::npos) << out;

    // What the screenshots showed: a bar that grew through several widths
    // to full, each the width of a count some frame printed.
    ASSERT_FALSE(widths.empty());
    std::set<unsigned> partial;
    for (std::size_t i = 0; i < widths.size(); ++i)
    {
        SCOPED_TRACE("screenshot " + std::to_string(i + 1) + ", bar " + std::to_string(widths[i]) + " pixels");
        if (i > 0)
        {
            EXPECT_GE(widths[i], widths[i - 1]) << "the bar shrank";
        }
        bool printed = false;
        for (const Frame& frame : frames)
            printed |= std::abs(BarFor(frame.finished, frame.total) - widths[i]) <= 1.0;
        EXPECT_TRUE(printed) << "no frame printed a count this bar shows";
        if (widths[i] > 0 && widths[i] < BarWidth)
            partial.insert(widths[i]);
    }
    EXPECT_GE(partial.size(), 3u) << "the bar was not seen growing";
    EXPECT_EQ(widths.back(), BarWidth) << "the loaded level was not shown with a full bar";
}

TEST_F(LoadingScreenTest, EndsTheLevelWithAMissingPictureLeftOut)
{
    MakeLevel({"Level/123.bmp"});
    const auto window = Start();
    ASSERT_TRUE(window->Found()) << Stderr();
    ASSERT_EQ(program->Wait(60s), 0) << Stderr();
    const std::string out = Stdout();
    EXPECT_NE(out.find("Can't open file: Level/123.bmp\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" frames: 299 of 300 pictures, "), std::string::npos) << out;
    const std::vector<Frame> frames = Frames(out);
    ASSERT_FALSE(frames.empty()) << out;
    EXPECT_EQ(frames.back().finished, LevelSize);
    EXPECT_EQ(frames.back().textures, LevelSize - 1);
}

// Escape and the close button leave the level half loaded: the program ends at
// once, and the job cancels as it goes.
TEST_F(LoadingScreenTest, LeavesTheLevelHalfLoaded)
{
    MakeLevel();
    struct Row
    {
        const char* what;
        std::function<void(XWindow&)> send;
    };
    const Row rows[] = {
        {"Escape", [](XWindow& w) { w.PressKey("Escape"); }},
        {"close button", [](XWindow& w) { w.RequestClose(); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto window = Start();
        ASSERT_TRUE(window->Found()) << Stderr();
        const std::vector<unsigned> widths = WatchBar(*window, [](unsigned width) { return width > 0; });
        ASSERT_FALSE(widths.empty());
        ASSERT_GT(widths.back(), 0u) << "the bar never moved";
        row.send(*window);
        ASSERT_EQ(program->Wait(10s), 0) << Stderr();
        const std::string out = Stdout();
        const std::vector<std::string> lines = Lines(out);
        ASSERT_FALSE(lines.empty());
        std::size_t finished = 0, total = 0;
        char end = 0;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "cancelled at %zu/%zu%c", &finished, &total, &end), 2) << out;
        EXPECT_EQ(total, LevelSize);
        EXPECT_LT(finished, LevelSize) << "the level had loaded before it was left";
        EXPECT_EQ(out.find(" pictures, "), std::string::npos) << out;
    }
}
} // namespace
