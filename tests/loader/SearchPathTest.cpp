// The search path: mounted folders and archives between the working directory
// and ArchivePath, looked up afresh at every call, by every route alike.
#include "SearchPath.hpp"
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"
#include "ZipWriter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
// Each test starts and ends with nothing mounted.
class SearchPathTest : public testing::Test
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        ArchivePath = "Data.zip";
    }

    ScratchDir scratch;
};

// What each route makes of a name: the bytes OpenFile and a stream serve,
// the place and size FindAsset names and the place ExplainLookup says served.
struct Routes
{
    std::optional<std::string> openFile;
    std::optional<std::string> stream; // every byte read, or null when Open or a Read fails
    std::optional<std::string> foundIn;
    std::optional<std::uint64_t> foundSize;
    std::optional<std::string> explainedFrom;
};

Routes Route(const std::string& name)
{
    Routes routes;
    testing::internal::CaptureStdout();
    FileData data(name);
    if (data.GetData())
        routes.openFile = std::string(data.GetData(), data.GetSize());
    AssetStream stream(name);
    std::string read;
    char buffer[7]; // odd reads, so that a stream is read in pieces
    for (std::int64_t got = 0; stream.IsOpen() && (got = stream.Read(buffer, sizeof buffer)) != 0;)
    {
        if (got < 0)
        {
            read = "<fault>";
            break;
        }
        read.append(buffer, static_cast<std::size_t>(got));
    }
    if (stream.IsOpen())
        routes.stream = read;
    testing::internal::GetCapturedStdout();
    if (const auto info = FindAsset(name))
    {
        routes.foundIn = info->place;
        routes.foundSize = info->size;
    }
    const LookupReport report = ExplainLookup(name);
    for (const PlaceReport& place : report.places)
        if (place.served)
            routes.explainedFrom = place.path;
    return routes;
}

struct RouteRow
{
    std::string name;
    std::optional<std::string> bytes; // what every route serves; null: none
    std::optional<std::string> place; // where from
};

void ExpectRoutes(const RouteRow& row)
{
    SCOPED_TRACE("name: \"" + row.name + '"');
    const Routes got = Route(row.name);
    EXPECT_EQ(got.openFile, row.bytes) << "OpenFile";
    EXPECT_EQ(got.stream, row.bytes) << "AssetStream";
    EXPECT_EQ(got.foundIn, row.place) << "FindAsset";
    EXPECT_EQ(got.foundSize, row.bytes ? std::optional<std::uint64_t>(row.bytes->size()) : std::nullopt)
        << "FindAsset's size: the content's, not the stored bytes'";
    EXPECT_EQ(got.explainedFrom, row.place) << "ExplainLookup";
}

const std::string DeflatedText(4096, 'd');

// The working directory over a mod folder over a patch archive over the base.
void WriteLayers()
{
    WriteFile("Data/disk.txt", "disk");
    WriteFile("mods/Data/mod.txt", "mod");
    WriteFile("mods/Data/layered.txt", "layered: mod");
    WriteZip("patch.zip", {{"Data/patch.txt", "patch"},
                           {"Data/layered.txt", "layered: patch"},
                           {"Data/Patched.txt", "patched, folded"},
                           {"Data/stored.txt", "stored in the patch", false},
                           {"Data/deflated.txt", DeflatedText}});
    RawArchive patchOfRefusals;
    patchOfRefusals.entries = {{"Data/lzma.bin", "x", 14}};
    WriteFile("refused.zip", BuildZip(patchOfRefusals));
    WriteZip("Data.zip", {{"Data/disk.txt", "disk: base"},
                          {"Data/layered.txt", "layered: base"},
                          {"Data/patched.txt", "patched: base"},
                          {"Data/base.txt", "base"},
                          {"Data/lzma.bin", "lzma: base"},
                          {"Data/bad-crc.bin", "bad CRC: base"}});
}

TEST_F(SearchPathTest, EveryRouteTriesTheDiskThenEachMountedPlaceThenTheBase)
{
    WriteLayers();
    ASSERT_TRUE(Mount("patch.zip"));
    ASSERT_TRUE(Mount("mods")); // First: over the patch
    ASSERT_TRUE(Mount("refused.zip", "", MountOrder::Last));
    EXPECT_EQ(MountedPlaces(), (std::vector<std::string>{"mods", "patch.zip", "refused.zip"}));
    const RouteRow rows[] = {
        {"Data/disk.txt", "disk", "."},
        {"Data/mod.txt", "mod", "mods"},
        {"Data/layered.txt", "layered: mod", "mods"},
        {"Data/patch.txt", "patch", "patch.zip"},
        {"DATA/PATCH.TXT", "patch", "patch.zip"},
        {"Data/patched.txt", "patched, folded", "patch.zip"},
        {"Data/stored.txt", "stored in the patch", "patch.zip"},
        // Deflated to a small part of its size: FindAsset gives the whole.
        {"Data/deflated.txt", DeflatedText, "patch.zip"},
        {"Data/base.txt", "base", "Data.zip"},
        // A refused entry passes the lookup on.
        {"Data/lzma.bin", "lzma: base", "Data.zip"},
        {"Data/missing.txt", std::nullopt, std::nullopt},
    };
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
}

TEST_F(SearchPathTest, AnEntryWhoseDataIsCorruptPassesTheLookupOnWhereItIsRead)
{
    WriteZip("patch.zip", {{"Data/bad-crc.bin", "corrupt in the patch", false, 0x1234u}});
    WriteZip("Data.zip", {{"Data/bad-crc.bin", "bad CRC: base"}});
    ASSERT_TRUE(Mount("patch.zip"));
    const Routes got = Route("Data/bad-crc.bin");
    // OpenFile and the report read the data and go on to the base; FindAsset
    // reads none, and a stream finds the CRC wrong at the end.
    EXPECT_EQ(got.openFile, std::optional<std::string>("bad CRC: base"));
    EXPECT_EQ(got.explainedFrom, std::optional<std::string>("Data.zip"));
    EXPECT_EQ(got.foundIn, std::optional<std::string>("patch.zip"));
    EXPECT_EQ(got.stream, std::optional<std::string>("<fault>"));
}

TEST_F(SearchPathTest, SeesPlacesChangedBetweenTwoLookups)
{
    WriteLayers();
    ASSERT_TRUE(Mount("mods"));
    ASSERT_TRUE(Mount("patch.zip"));
    struct Step
    {
        std::string what;
        void (*change)();
        RouteRow expected;
    };
    const Step steps[] = {
        {"as mounted", [] {}, {"Data/layered.txt", "layered: patch", "patch.zip"}},
        {"the patch removed", [] { fs::remove("patch.zip"); }, {"Data/layered.txt", "layered: mod", "mods"}},
        {"a new patch renamed in",
         [] {
             WriteZip("new.zip", {{"Data/layered.txt", "layered: new patch"}});
             fs::rename("new.zip", "patch.zip");
         },
         {"Data/layered.txt", "layered: new patch", "patch.zip"}},
        {"a file added to the mod",
         [] { WriteFile("mods/Data/added.txt", "added"); },
         {"Data/added.txt", "added", "mods"}},
        {"the mod folder removed", [] { fs::remove_all("mods"); }, {"Data/mod.txt", std::nullopt, std::nullopt}},
        {"the mod folder back",
         [] { WriteFile("mods/Data/mod.txt", "mod again"); },
         {"Data/mod.txt", "mod again", "mods"}},
        {"the patch unmounted",
         [] { ASSERT_TRUE(Unmount("patch.zip")); },
         {"Data/layered.txt", "layered: base", "Data.zip"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        ExpectRoutes(step.expected);
    }
    EXPECT_FALSE(Unmount("patch.zip")) << "unmounted twice";
    EXPECT_EQ(MountedPlaces(), std::vector<std::string>{"mods"});
}

TEST_F(SearchPathTest, PrefixesAndNamesThatWouldLeaveAFolder)
{
    WriteFile("game/mods/levels/one.lvl", "folder at Data/");
    WriteFile("game/secret.txt", "outside the mod folder");
    WriteFile("game/mods/outside.txt", "outside game/mods/levels");
    WriteZip("game/patch.zip", {{"levels/two.lvl", "archive at Data/"}, {"Data/levels/two.lvl", "never asked"}});
    WriteZip("Data.zip", {{"Data/levels/three.lvl", "base"}});
    ASSERT_TRUE(Mount("game/mods", "Data")); // the slash is added
    ASSERT_TRUE(Mount("game/patch.zip", "Data/"));
    ASSERT_TRUE(Mount("game/mods/levels", "", MountOrder::Last));
    const RouteRow rows[] = {
        {"Data/levels/one.lvl", "folder at Data/", "game/mods"},
        {"Data/levels/two.lvl", "archive at Data/", "game/patch.zip"},
        // Folders and archives fold the prefix as they fold names.
        {"DATA/LEVELS/TWO.LVL", "archive at Data/", "game/patch.zip"},
        {"DATA/levels/one.lvl", "folder at Data/", "game/mods"},
        {"Data/levels/three.lvl", "base", "Data.zip"},
        {"one.lvl", "folder at Data/", "game/mods/levels"},
        // Names that would leave a mounted folder are not looked up there.
        {"../secret.txt", std::nullopt, std::nullopt},
        {"Data/../secret.txt", std::nullopt, std::nullopt},
        {"Data/levels/../../secret.txt", std::nullopt, std::nullopt},
        {"Data/..\\..\\secret.txt", std::nullopt, std::nullopt},
        {"/secret.txt", std::nullopt, std::nullopt},
        {"\\secret.txt", std::nullopt, std::nullopt},
        {"C:secret.txt", std::nullopt, std::nullopt},
        // Normalised first: a backslash is a slash wherever it stands.
        {"../outside.txt", std::nullopt, std::nullopt},
        {"..\\outside.txt", std::nullopt, std::nullopt},
        {"x/..\\..\\outside.txt", std::nullopt, std::nullopt},
        {"x\\..\\one.lvl", "folder at Data/", "game/mods/levels"},
    };
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
    // Refused by the check that refuses: each place says which.
    const struct
    {
        std::string name;
        Refusal patch, mods, levels;
    } refusals[] = {
        {"..\\outside.txt", Refusal::OutsidePrefix, Refusal::OutsidePrefix, Refusal::LeavesFolder},
        {"/outside.txt", Refusal::OutsidePrefix, Refusal::OutsidePrefix, Refusal::LeavesFolder},
        {"\\outside.txt", Refusal::OutsidePrefix, Refusal::OutsidePrefix, Refusal::LeavesFolder},
        {"C:outside.txt", Refusal::OutsidePrefix, Refusal::OutsidePrefix, Refusal::LeavesFolder},
        {"Data/../secret.txt", Refusal::OutsidePrefix, Refusal::OutsidePrefix, Refusal::NoSuchFile},
    };
    for (const auto& row : refusals)
    {
        SCOPED_TRACE(QuotedName(row.name));
        const LookupReport report = ExplainLookup(row.name);
        ASSERT_EQ(report.places.size(), 5u);
        EXPECT_EQ(report.places[1].refusal, row.mods);
        EXPECT_EQ(report.places[2].refusal, row.patch);
        EXPECT_EQ(report.places[3].refusal, row.levels);
    }
}

TEST_F(SearchPathTest, MountRefusesBadInputAndChangesNothing)
{
    WriteFile("mods/a.txt", "a");
    WriteFile("not-a-zip.zip", "just text");
    WriteZip("patch.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(Mount("mods"));
    struct BadMount
    {
        std::string what, path, prefix;
        MountRefusal refusal;
    };
    const BadMount rows[] = {
        {"no such path", "missing", "", MountRefusal::NotAPlace},
        {"a file that is not an archive", "not-a-zip.zip", "", MountRefusal::NotAPlace},
        {"mounted already", "mods", "Other/", MountRefusal::MountedAlready},
        {"an empty path", "", "", MountRefusal::EmptyPath},
        {"a backslash in the prefix", "patch.zip", "Data\\sub/", MountRefusal::PrefixBackslash},
        {"a .. segment in the prefix", "patch.zip", "Data/../", MountRefusal::PrefixParent},
        {"the prefix ..", "patch.zip", "..", MountRefusal::PrefixParent},
        {"a leading slash in the prefix", "patch.zip", "/Data/", MountRefusal::PrefixAbsolute},
        {"a drive letter in the prefix", "patch.zip", "C:Data/", MountRefusal::PrefixAbsolute},
    };
    for (const BadMount& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(Mount(row.path, row.prefix));
        EXPECT_EQ(TryMount(row.path, row.prefix).refusal, row.refusal);
        EXPECT_EQ(MountedPlaces(), std::vector<std::string>{"mods"});
    }
    EXPECT_EQ(TryMount("not-a-zip.zip").archive, Refusal::NoEndRecord);
}

TEST_F(SearchPathTest, ListsWhatALookupCanServeAcrossEveryPlace)
{
    WriteFile("Data/levels/disk.lvl", "disk");
    WriteFile("Data/readme.txt", "disk");
    fs::create_directories("Data/empty");
    WriteFile("mods/levels/mod.lvl", "mod");
    WriteFile("mods/levels/deep/er.lvl", "mod");
    WriteZip("patch.zip", {{"Data/levels/DISK.LVL", "folds like the disk's"},
                           {"Data/levels/patch.lvl", "patch"},
                           {"Data/Patch.txt", "patch"},
                           {"Data/patch.TXT", "hidden by the first"},
                           {"Data/dir/", ""},
                           {"Data/back\\slash.txt", "unreachable"},
                           {"Data/" + std::string(251, 'n'), "256 bytes: unreachable"}});
    WriteZip("Data.zip", {{"Data/levels/base.lvl", "base"}, {"Other/x.txt", "base"}});
    ASSERT_TRUE(Mount("mods", "Data/"));
    ASSERT_TRUE(Mount("patch.zip", "", MountOrder::Last));
    struct ListRow
    {
        std::string folder;
        bool recursive;
        std::vector<std::string> names;
    };
    const ListRow rows[] = {
        {"Data/levels",
         false,
         {"Data/levels/base.lvl", "Data/levels/deep/", "Data/levels/disk.lvl", "Data/levels/mod.lvl",
          "Data/levels/patch.lvl"}},
        {"Data/levels/",
         false,
         {"Data/levels/base.lvl", "Data/levels/deep/", "Data/levels/disk.lvl", "Data/levels/mod.lvl",
          "Data/levels/patch.lvl"}},
        {"Data/levels",
         true,
         {"Data/levels/base.lvl", "Data/levels/deep/er.lvl", "Data/levels/disk.lvl", "Data/levels/mod.lvl",
          "Data/levels/patch.lvl"}},
        // A folder holding nothing that is served is not listed.
        {"Data", false, {"Data/Patch.txt", "Data/levels/", "Data/readme.txt"}},
        {"", false, {"Data.zip", "Data/", "Other/", "mods/", "patch.zip"}},
        {"Data/empty", false, {}},
        {"Data/missing", false, {}},
        {"Other", true, {"Other/x.txt"}},
    };
    for (const ListRow& row : rows)
    {
        SCOPED_TRACE("folder \"" + row.folder + "\"" + (row.recursive ? ", recursive" : ""));
        EXPECT_EQ(ListAssets(row.folder, row.recursive), row.names);
    }
}
} // namespace
