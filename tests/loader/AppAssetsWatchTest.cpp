// The demo's three assets, loaded by the demo's own calls (one FileData
// constructed with the first name, Load for each later one), watched while a
// script on another thread edits a mod folder and renames patches over: each
// edit's names are given, no others, and loading them again gives what a
// fresh load gives.
#include "AssetWatcher.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
const std::string Texture = "Data/test.png";
const std::string Font = "Data/A Cut Above The Rest.ttf";
const std::string Music = "Data/32084__Zelvo__Orchestral_5of5.ogg";
const std::vector<std::string> DemoNames = {Texture, Font, Music};

using Names = std::set<std::string>;
using Bytes = std::map<std::string, std::string>; // name: what a load gave, "" for nothing

std::string Joined(const Names& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return "{" + text + "}";
}

std::string Contents(const FileData& data)
{
    return data.GetData() ? std::string(data.GetData(), data.GetSize()) : std::string();
}

// What a fresh load of each name gives now.
Bytes Truth()
{
    Bytes truth;
    for (const std::string& name : DemoNames)
        truth[name] = Contents(FileData(name));
    return truth;
}

void RenameOverZip(const fs::path& path, const std::vector<ZipEntry>& entries)
{
    const fs::path beside = path.string() + ".new";
    WriteZip(beside, entries);
    fs::rename(beside, path);
}

void RenameOver(const fs::path& path, const std::string& content)
{
    const fs::path beside = path.string() + ".tmp";
    WriteFile(beside, content);
    fs::rename(beside, path);
}

struct ScriptStep
{
    std::string what;
    std::function<void()> edit;
    Names given; // exactly the names whose answer it changes
};

// The search path, searched in this order: the mod folder mods/cool (empty
// at first), patch.zip, Data.zip. The patch starts with a texture.
const std::vector<ScriptStep>& Script()
{
    static const std::vector<ScriptStep> steps = {
        {"a mod adds the texture", [] { WriteFile("mods/cool/Data/test.png", "mod png"); }, {Texture}},
        {"the mod's texture saved again by an editor, a rename over it",
         [] { RenameOver("mods/cool/Data/test.png", "mod png, saved"); },
         {Texture}},
        {"the patch renamed over: it now patches the font and the music too; its texture stays behind the mod's",
         [] {
             RenameOverZip("patch.zip", {{Texture, "patch png 2"}, {Font, "patch ttf"}, {Music, "patch ogg", false}});
         },
         {Font, Music}},
        {"the mod's texture deleted: the patch's serves", [] { fs::remove("mods/cool/Data/test.png"); }, {Texture}},
        {"the patch renamed over without the font; the texture and the music the same bytes, moved",
         [] {
             RenameOverZip("patch.zip", {{Music, "patch ogg", false}, {Texture, "patch png 2"}});
         },
         {Font}},
        {"the music added to the mod in a folder spelled DATA",
         [] { WriteFile("mods/cool/DATA/32084__zelvo__orchestral_5of5.OGG", "mod ogg"); },
         {Music}},
        {"Data.zip renamed over with another font",
         [] {
             RenameOverZip("Data.zip", {{Texture, "base png"}, {Font, "base ttf 2"}, {Music, "base ogg"}});
         },
         {Font}},
        {"the patch deleted", [] { fs::remove("patch.zip"); }, {Texture}},
        {"the mod folder's music written in place, longer",
         [] { WriteFile("mods/cool/DATA/32084__zelvo__orchestral_5of5.OGG", "mod ogg, longer"); },
         {Music}},
    };
    return steps;
}

// What the demo's frame loop saw while one step ran.
struct StepSeen
{
    Names given;
    Bytes loaded; // the loop's bytes once the step settled
    Bytes truth;  // a fresh load's at that moment
};

class AppAssetsWatch : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
    }

    ScratchDir scratch;
};

TEST_P(AppAssetsWatch, EveryEditOfTheScriptIsGivenAndLoadsAnew)
{
    WriteZip("Data.zip", {{Texture, "base png"}, {Font, "base ttf"}, {Music, "base ogg"}});
    WriteZip("patch.zip", {{Texture, "patch png"}});
    fs::create_directories("mods/cool");
    ASSERT_TRUE(Mount("patch.zip"));
    ASSERT_TRUE(Mount("mods/cool"));

    // The demo's calls: one FileData for the texture, Load for the font, Load
    // again (on the first FileData) for the music; a game that reloads keeps
    // one per asset.
    std::map<std::string, std::unique_ptr<FileData>> assets;
    assets[Texture] = std::make_unique<FileData>(Texture);
    assets[Font] = std::make_unique<FileData>();
    assets[Font]->Load(Font);
    assets[Music] = std::make_unique<FileData>();
    assets[Music]->Load(Music);
    AssetWatcher watcher(DemoNames);
    if (GetParam())
        watcher.UseStamps();
    SCOPED_TRACE(watcher.Mode() == WatchMode::System ? "System mode" : "Stamps mode");

    std::mutex lock;
    std::condition_variable seen;
    std::size_t step = 0;
    std::vector<StepSeen> steps(Script().size());
    Bytes loaded;
    for (const auto& [name, data] : assets)
        loaded[name] = Contents(*data);
    std::atomic<bool> scriptDone{false};

    std::thread script([&] {
        for (std::size_t i = 0; i < Script().size(); ++i)
        {
            {
                const std::lock_guard<std::mutex> hold(lock);
                step = i;
            }
            Script()[i].edit();
            std::unique_lock<std::mutex> wait(lock);
            seen.wait_for(wait, std::chrono::seconds(10), [&] {
                for (const std::string& name : Script()[i].given)
                    if (!steps[i].given.count(name))
                        return false;
                return true;
            });
            // A few more frames, for a name given that should not be.
            wait.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wait.lock();
            steps[i].loaded = loaded;
            steps[i].truth = Truth();
        }
        scriptDone = true;
    });

    // The frame loop: each frame asks the watcher and loads again what it gives.
    while (!scriptDone)
    {
        for (const std::string& name : watcher.Changed())
        {
            assets[name]->Load(name);
            const std::lock_guard<std::mutex> hold(lock);
            loaded[name] = Contents(*assets[name]);
            steps[step].given.insert(name);
            seen.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    script.join();

    for (std::size_t i = 0; i < Script().size(); ++i)
    {
        SCOPED_TRACE(Script()[i].what);
        EXPECT_EQ(Joined(steps[i].given), Joined(Script()[i].given));
        EXPECT_EQ(steps[i].loaded, steps[i].truth);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AppAssetsWatch, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& row) { return row.param ? "Stamps" : "System"; });
} // namespace
