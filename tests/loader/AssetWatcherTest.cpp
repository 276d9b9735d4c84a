// AssetWatcher: exactly the watched names whose lookup answer changed, for
// every cause, in either mode; against the lookup's own truth over a few
// hundred random edits; and for names that are served nowhere yet.
#include "AssetWatcher.hpp"
#include "FileData.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
using Names = std::set<std::string>;

const char* ModeName(WatchMode mode)
{
    return mode == WatchMode::System ? "System" : "Stamps";
}

// Where the system's events arrive after the call that caused them (Wine's
// ReadDirectoryChangesW), Changed() is asked again until it gives at least
// `expected`, then once more: the names given in all. With inotify the first
// call gives them all.
Names ChangedSettled(AssetWatcher& watcher, const Names& expected)
{
    Names given;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        for (const std::string& name : watcher.Changed())
            given.insert(name);
        bool all = true;
        for (const std::string& name : expected)
            all = all && given.count(name);
        if (all || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#ifdef _WIN32
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
    for (const std::string& name : watcher.Changed())
        given.insert(name);
    return given;
}

std::string Joined(const Names& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return "{" + text + "}";
}

// A write in place: the same file, truncated and written again.
void WriteInPlace(const fs::path& path, const std::string& content)
{
    std::FILE* file = std::fopen(path.string().c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    fs::resize_file(path, content.size());
}

// A new file renamed over the old one, as editors save.
void ReplaceByRename(const fs::path& path, const std::string& content)
{
    const fs::path temporary = path.string() + ".tmp";
    WriteFile(temporary, content);
    fs::rename(temporary, path);
}

void ReplaceZipByRename(const fs::path& path, const std::vector<ZipEntry>& entries)
{
    const fs::path temporary = path.string() + ".new";
    WriteZip(temporary, entries);
    fs::rename(temporary, path);
}

class AssetWatcherTest : public testing::Test
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        ArchivePath = "Data.zip";
        SetWorkingDirectorySearched(true);
        SetNotFoundHandler({});
        SetRefusalHandler({});
    }

    ScratchDir scratch;
};

// The search path every row starts from, in search order:
//   the working directory: Data/c.png;
//   patch.zip, mounted with the prefix "Data/": p.png;
//   mods/cool, a folder whose "Data" is split by case: Data/q.png,
//     DATA/r.png, Data/Sub/Deep/m.png;
//   Data.zip: Data/a.png, Data/b.png, Data/c.png, Data/deep/x/y/z.png.
const std::vector<std::string> Watched = {
    "Data/a.png", "Data/b.png", "Data/c.png",       "Data/deep/x/y/z.png", "Data/Sub/Deep/m.png", "Data/q.png",
    "Data/r.png", "Data/p.png", "Data/missing.png", "Data/new/dir/n.png",  "Data/e.png",
};

std::vector<ZipEntry> BaseArchive()
{
    return {
        {"Data/a.png", "zip-a"}, {"Data/b.png", "zip-b"}, {"Data/c.png", "zip-c"}, {"Data/deep/x/y/z.png", "zip-z"}};
}

void BuildSearchPath()
{
    WriteZip("Data.zip", BaseArchive());
    WriteFile("Data/c.png", "loose-c");
    WriteFile("mods/cool/Data/q.png", "mod-q");
    WriteFile("mods/cool/DATA/r.png", "mod-r");
    WriteFile("mods/cool/Data/Sub/Deep/m.png", "mod-m");
    WriteZip("patch.zip", {{"p.png", "patch-p"}});
    ASSERT_TRUE(Mount("mods/cool"));
    ASSERT_TRUE(Mount("patch.zip", "Data/"));
}

struct CauseRow
{
    const char* cause;
    std::function<void()> edit;
    Names changed;
    bool stampsToo = true;                 // false: only the system's events can tell it
    std::function<void()> setup = nullptr; // more than BuildSearchPath, before the watcher starts
};

// Each cause gives exactly the names whose answer it changed, once, in
// either mode; a spelling that loses and a file nothing serves give none.
TEST_F(AssetWatcherTest, EachCauseGivesExactlyTheNamesItChanged){
    const std::vector<CauseRow> rows = {
        {"a loose file written in place, in the working directory",
         [] { WriteInPlace("Data/c.png", "loose-c, longer"); },
         {"Data/c.png"}},
        {"a loose file created at depth, over the archive's",
         [] { WriteFile("Data/deep/x/y/z.png", "loose-z"); },
         {"Data/deep/x/y/z.png"}},
        {"a loose file deleted: the archive's is served", [] { fs::remove("Data/c.png"); }, {"Data/c.png"}},
        {"a loose file replaced by rename, the same bytes in another file",
         [] { ReplaceByRename("Data/c.png", "loose-c"); },
         {"Data/c.png"}},
        {"a loose file touched: its modification time alone",
         [] { fs::last_write_time("Data/c.png", fs::last_write_time("Data/c.png") + std::chrono::hours(1)); },
         {"Data/c.png"}},
        {"a file nothing serves, written beside served ones", [] { WriteFile("Data/unrelated.png", "x"); }, {}},
        {"a mounted folder's file at depth, written in place",
         [] { WriteInPlace("mods/cool/Data/Sub/Deep/m.png", "mod-m, longer"); },
         {"Data/Sub/Deep/m.png"}},
        {"a mounted folder's file rewritten in place, as many bytes, within one tick of the file system's clock",
         [] {
             const auto modified = fs::last_write_time("mods/cool/Data/q.png");
             WriteInPlace("mods/cool/Data/q.png", "MOD-Q");
             fs::last_write_time("mods/cool/Data/q.png", modified);
         },
         {"Data/q.png"},
         false},
        {"a file created in the other spelling of a mounted folder's level",
         [] { WriteFile("mods/cool/DATA/b.png", "mod-b"); },
         {"Data/b.png"}},
        {"a file deleted in the other spelling of a level", [] { fs::remove("mods/cool/DATA/r.png"); }, {"Data/r.png"}},
        // Windows folds case itself: there the two spellings are one folder,
        // and the file written is the one served.
        {"a file in a spelling that loses to the one asked for",
         [] { WriteFile("mods/cool/DATA/q.png", "other"); },
#ifdef _WIN32
         {"Data/q.png"}},
#else
         {}},
#endif
        {"a mounted folder's level renamed",
         [] { fs::rename("mods/cool/Data/Sub", "mods/cool/Data/Sub2"); },
         {"Data/Sub/Deep/m.png"}},
        {"Data.zip rewritten in place, one entry changed",
         [] {
             WriteZip("Data.zip", {{"Data/a.png", "zip-a2"},
                                   {"Data/b.png", "zip-b"},
                                   {"Data/c.png", "zip-c"},
                                   {"Data/deep/x/y/z.png", "zip-z"}});
         },
         {"Data/a.png"}},
        {"Data.zip renamed over, one entry changed and another moved",
         [] {
             ReplaceZipByRename("Data.zip", {{"Data/deep/x/y/z.png", "zip-z"},
                                             {"Data/b.png", "zip-b2"},
                                             {"Data/a.png", "zip-a"},
                                             {"Data/c.png", "zip-c"}});
         },
         {"Data/b.png"}},
        {"a mounted archive renamed over under its prefix: an entry changed, one added over Data.zip's",
         [] {
             ReplaceZipByRename("patch.zip", {{"p.png", "patch-p2"}, {"a.png", "patch-a"}});
         },
         {"Data/p.png", "Data/a.png"}},
        {"a mounted archive deleted", [] { fs::remove("patch.zip"); }, {"Data/p.png"}},
        {"Mount: a folder over the rest",
         [] {
             WriteFile("mods/new/Data/b.png", "new-b");
             ASSERT_TRUE(Mount("mods/new"));
         },
         {"Data/b.png"}},
        {"Unmount: names handed back to the places behind",
         [] { ASSERT_TRUE(Unmount("mods/cool")); },
         {"Data/Sub/Deep/m.png", "Data/q.png", "Data/r.png"}},
        {"SetWorkingDirectorySearched(false)", [] { SetWorkingDirectorySearched(false); }, {"Data/c.png"}},
        {"ArchivePath changed: the same bytes from another place",
         [] {
             WriteZip("Other.zip", {{"Data/a.png", "zip-a"}});
             ArchivePath = "Other.zip";
         },
         {"Data/a.png", "Data/b.png", "Data/deep/x/y/z.png"}},
        {"a name served nowhere yet, created at depth",
         [] { WriteFile("Data/new/dir/n.png", "n"); },
         {"Data/new/dir/n.png"}},
        {"a mounted folder renamed away and another renamed into its place",
         [] {
             WriteFile("mods/other/Data/q.png", "other-q");
             fs::rename("mods/cool", "mods/old");
             fs::rename("mods/other", "mods/cool");
         },
         {"Data/Sub/Deep/m.png", "Data/q.png", "Data/r.png"}},
        {"the folder above a mounted folder renamed",
         [] { fs::rename("mods", "mods-moved"); },
         {"Data/Sub/Deep/m.png", "Data/q.png", "Data/r.png"}},
        {"a folder two levels above a mounted folder renamed",
         [] { fs::rename("game", "game-moved"); },
         {"Data/e.png"},
         true,
         [] {
             WriteFile("game/mods/deep/Data/e.png", "deep-e");
             ASSERT_TRUE(Mount("game/mods/deep"));
         }},
    };
for (const WatchMode mode : {WatchMode::System, WatchMode::Stamps})
    for (const CauseRow& row : rows)
    {
        if (mode == WatchMode::Stamps && !row.stampsToo)
            continue;
        SCOPED_TRACE(std::string(row.cause) + " (" + ModeName(mode) + ")");
        ScratchDir rowScratch;
        BuildSearchPath();
        if (row.setup)
            row.setup();
        {
            AssetWatcher watcher(Watched);
            if (mode == WatchMode::Stamps)
                watcher.UseStamps();
            if (&row == &rows.front())
                std::printf("causes, watcher mode %s\n", ModeName(watcher.Mode()));
            if (watcher.Mode() != WatchMode::System && !row.stampsToo)
                std::printf("left out, as only the system's events tell it: %s\n", row.cause);
            else
            {
                EXPECT_EQ(Joined(ChangedSettled(watcher, {})), "{}") << "before the cause";
                row.edit();
                EXPECT_EQ(Joined(ChangedSettled(watcher, row.changed)), Joined(row.changed));
                EXPECT_EQ(Joined(ChangedSettled(watcher, {})), "{}") << "given again without another change";
            }
        }
        TearDown();
        SetUp();
    }
} // namespace

// What a lookup answers now for each name, as a game sees it: FindAsset's
// place, stored name and size, and LoadAsset's bytes.
using Truth = std::map<std::string, std::optional<std::string>>;

Truth TruthNow(const std::vector<std::string>& names)
{
    Truth truth;
    for (const std::string& name : names)
    {
        const auto info = FindAsset(name);
        testing::internal::CaptureStdout();
        const Asset asset = LoadAsset(name);
        testing::internal::GetCapturedStdout();
        if (!info || !asset)
        {
            truth[name] = std::nullopt;
            continue;
        }
        truth[name] = info->place + "|" + info->name + "|" + std::to_string(info->size) + "|" +
                      std::string(asset.bytes.get(), asset.size);
    }
    return truth;
}

// A few hundred random edits of loose files (in the working directory and in
// both spellings of a mounted folder's levels, in place and by rename),
// archives (in place and by rename, some entries changed), and the search
// path. After each, Changed() gives exactly the names whose truth changed:
// every write is of bytes never written before, so a change of truth and a
// cause are the same thing.
TEST_F(AssetWatcherTest, RandomEditsGiveExactlyTheNamesWhoseTruthChanged)
{
    const std::vector<std::string> names = {"Data/a.png",     "Data/b.png", "Data/Sub/c.png",
                                            "Data/Sub/d.png", "Data/e.png", "Data/none.png"};
    // The loose spellings edits use; a lookup of the names above finds each.
    const std::vector<std::string> looseFolders = {".", "mods/one", "mods/two"};
    const std::vector<std::string> spellings = {"Data/a.png",     "DATA/a.png",     "Data/B.png",     "data/b.png",
                                                "Data/Sub/c.png", "DATA/SUB/c.png", "Data/sub/D.png", "Data/Sub/d.png",
                                                "Data/e.png",     "data/E.PNG"};
    const std::vector<std::string> entries = {"Data/a.png", "Data/b.png", "Data/Sub/c.png", "Data/Sub/d.png",
                                              "Data/e.png"};
    // Fewer under Wine, whose file system calls are many times slower.
#ifdef _WIN32
    const int steps = 100;
#else
    const int steps = 300;
#endif
    for (const WatchMode mode : {WatchMode::System, WatchMode::Stamps})
    {
        SCOPED_TRACE(ModeName(mode));
        ScratchDir runScratch;
        std::mt19937 random(mode == WatchMode::System ? 35u : 53u);
        int written = 0;
        const auto fresh = [&] { return "v" + std::to_string(++written) + std::string(random() % 4, '.'); };
        // Stamps tell a write in place only by size or modification time,
        // which the file system keeps to a tick: the run moves the time on.
        const auto afterWrite = [&](const fs::path& path) {
            if (mode == WatchMode::Stamps)
                fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(written));
        };
        const auto archive = [&](const std::string& path) {
            std::vector<ZipEntry> content;
            for (const std::string& entry : entries)
                if (random() % 2)
                    content.emplace_back(entry, entry + "@" + path + (random() % 3 ? std::string() : fresh()));
            return content;
        };
        fs::create_directories("mods/one");
        fs::create_directories("mods/two");
        WriteZip("Data.zip", archive("Data.zip"));
        WriteZip("mods/patch.zip", archive("mods/patch.zip"));
        const std::vector<std::string> places = {"mods/one", "mods/two", "mods/patch.zip"};
        std::vector<bool> mounted(places.size(), false);
        bool searched = true;

        AssetWatcher watcher(names);
        if (mode == WatchMode::Stamps)
            watcher.UseStamps();
        std::printf("random edits, watcher mode %s\n", ModeName(watcher.Mode()));
        Truth before = TruthNow(names);
        for (int step = 0; step < steps; ++step)
        {
            std::string edit;
            const unsigned kind = random() % 8;
            const fs::path loose =
                fs::path(looseFolders[random() % looseFolders.size()]) / spellings[random() % spellings.size()];
            if (kind <= 1)
            {
                edit = "write " + loose.string();
                if (fs::exists(loose))
                    WriteInPlace(loose, fresh());
                else
                    WriteFile(loose, fresh());
                afterWrite(loose);
            }
            else if (kind == 2)
            {
                edit = "rename over " + loose.string();
                ReplaceByRename(loose, fresh());
            }
            else if (kind == 3)
            {
                edit = "remove " + loose.string();
                fs::remove(loose);
            }
            else if (kind == 4)
            {
                const std::string path = random() % 2 ? "Data.zip" : "mods/patch.zip";
                edit = "rename over " + path;
                ReplaceZipByRename(path, archive(path));
            }
            else if (kind == 5)
            {
                const std::string path = random() % 2 ? "Data.zip" : "mods/patch.zip";
                edit = "rewrite in place " + path;
                WriteZip(path, archive(path));
            }
            else if (kind == 6)
            {
                const std::size_t place = random() % places.size();
                edit = (mounted[place] ? "unmount " : "mount ") + places[place];
                if (mounted[place])
                    ASSERT_TRUE(Unmount(places[place]));
                else
                    ASSERT_TRUE(Mount(places[place], places[place] == "mods/patch.zip" ? "Data/" : "",
                                      random() % 2 ? MountOrder::First : MountOrder::Last));
                mounted[place] = !mounted[place];
            }
            else
            {
                searched = !searched;
                edit = std::string("working directory searched ") + (searched ? "on" : "off");
                SetWorkingDirectorySearched(searched);
            }
            const Truth after = TruthNow(names);
            Names expected;
            for (const std::string& name : names)
                if (after.at(name) != before.at(name))
                    expected.insert(name);
            ASSERT_EQ(Joined(ChangedSettled(watcher, expected)), Joined(expected)) << "step " << step << ": " << edit;
            before = after;
        }
        TearDown();
        SetUp();
    }
}

// Names that no place serves yet are given as they appear, level by level,
// in the working directory and in a mounted folder's spelling of a level
// that does not exist yet, and again as they go.
TEST_F(AssetWatcherTest, NamesServedNowhereYetAreGivenWhenTheyAppear)
{
    WriteZip("Data.zip", {{"Data/other.png", "other"}});
    fs::create_directories("mods/late");
    ASSERT_TRUE(Mount("mods/late"));
    AssetWatcher watcher({"Data/levels/one/x.png", "Data/Mod/y.png", "Later/z.png"});
    std::printf("watcher mode %s\n", ModeName(watcher.Mode()));
    struct Row
    {
        const char* step;
        std::function<void()> edit;
        Names changed;
    };
    const std::vector<Row> rows = {
        {"the first level made", [] { fs::create_directories("Data"); }, {}},
        {"the second", [] { fs::create_directories("Data/levels/one"); }, {}},
        {"the file", [] { WriteFile("Data/levels/one/x.png", "x"); }, {"Data/levels/one/x.png"}},
        {"a mounted folder's level in another spelling", [] { fs::create_directories("mods/late/DATA/mod"); }, {}},
        {"the file below it", [] { WriteFile("mods/late/DATA/mod/y.png", "y"); }, {"Data/Mod/y.png"}},
        {"an archive that serves the last one mounted",
         [] {
             WriteZip("later.zip", {{"z.png", "z"}});
             ASSERT_TRUE(Mount("later.zip", "Later/"));
         },
         {"Later/z.png"}},
#ifdef _WIN32
        // Windows holds each watched folder open: a tree of them is removed
        // once the watcher lets go (docs/hot-reload.md).
        {"the file removed", [] { fs::remove("Data/levels/one/x.png"); }, {"Data/levels/one/x.png"}},
#else
        {"the first folder removed with all in it", [] { fs::remove_all("Data"); }, {"Data/levels/one/x.png"}},
#endif
        {"made again at once", [] { WriteFile("Data/levels/one/x.png", "x again"); }, {"Data/levels/one/x.png"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.step);
        row.edit();
        EXPECT_EQ(Joined(ChangedSettled(watcher, row.changed)), Joined(row.changed));
    }
}

// Watch, Forget and the constructor: each name once, as given; a name
// forgotten is not given; one watched again starts from its answer then.
TEST_F(AssetWatcherTest, GivesEachWatchedNameOnceAsGiven)
{
    WriteFile("Data/x.png", "x");
    WriteFile("Data/y.png", "y");
    AssetWatcher watcher;
    watcher.Watch("Data/x.png");
    watcher.Watch("./Data/x.png"); // another name of the same file
    watcher.Watch("Data/x.png");
    watcher.Watch("Data/y.png");
    WriteInPlace("Data/x.png", "x, longer");
    WriteInPlace("Data/y.png", "y, longer");
    watcher.Forget("Data/y.png");
    EXPECT_EQ(Joined(ChangedSettled(watcher, {"./Data/x.png", "Data/x.png"})), "{./Data/x.png, Data/x.png}");
    watcher.Watch("Data/y.png");
    EXPECT_EQ(Joined(ChangedSettled(watcher, {})), "{}");
    WriteInPlace("Data/y.png", "y, longer still");
    EXPECT_EQ(Joined(ChangedSettled(watcher, {"Data/y.png"})), "{Data/y.png}");
}

// Neither Watch nor Changed prints the not-found line or calls a handler:
// not for a name missing everywhere, nor for a patch's entry the lookup
// refuses (an unsupported method) and passes over.
TEST_F(AssetWatcherTest, PrintsNothingAndCallsNoHandler)
{
    RawArchive patch;
    patch.entries.emplace_back("Data/x.png", "patch-x", 99);
    WriteFile("patch.zip", BuildZip(patch));
    WriteZip("Data.zip", {{"Data/x.png", "zip-x"}});
    ASSERT_TRUE(Mount("patch.zip"));
    int told = 0;
    SetNotFoundHandler([&](const std::string&) { ++told; });
    SetRefusalHandler([&](const RefusedAsset&) { ++told; });
    testing::internal::CaptureStdout();
    {
        AssetWatcher watcher({"Data/x.png", "Data/none.png"});
        WriteZip("Data.zip", {{"Data/x.png", "zip-x2"}});
        EXPECT_EQ(Joined(ChangedSettled(watcher, {"Data/x.png"})), "{Data/x.png}");
        SetNotFoundHandler({});
        SetRefusalHandler({});
        fs::remove("Data.zip");
        EXPECT_EQ(Joined(ChangedSettled(watcher, {"Data/x.png"})), "{Data/x.png}");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(told, 0);
}

// The working directory changed: what the names mean to it is looked up
// again, and the folders it now names are the ones watched.
TEST_F(AssetWatcherTest, FollowsTheWorkingDirectory)
{
    WriteFile("Data/x.png", "here");
    WriteZip("Data.zip", {{"Data/y.png", "y"}});
    WriteZip("there/Data.zip", {{"Data/y.png", "y"}});
    fs::create_directories("there/Data");
    AssetWatcher watcher({"Data/x.png", "Data/y.png"});
    fs::current_path("there");
    // The same entry of another Data.zip: the same answer.
    EXPECT_EQ(Joined(ChangedSettled(watcher, {"Data/x.png"})), "{Data/x.png}");
    WriteFile("Data/x.png", "there");
    EXPECT_EQ(Joined(ChangedSettled(watcher, {"Data/x.png"})), "{Data/x.png}");
    WriteFile("../Data/x.png", "here, again");
    EXPECT_EQ(Joined(ChangedSettled(watcher, {})), "{}");
}
} // namespace
