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
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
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
    // ArchivePath is relative, so it names Data.zip in whatever folder is current at the lookup. A
    // test therefore writes its own base archive, and one that writes none runs with a base that
    // serves nothing.
    void SetUp() override { ArchivePath = "Data.zip"; }
    void TearDown() override
    {
        // Mounts, the search switch and the handler are state of the whole process, not of the
        // fixture. A mount left behind would join the search path of the next test, so whatever is
        // still listed goes, even after a failed assertion ended the test early.
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        ArchivePath = "Data.zip";
        SetWorkingDirectorySearched(true);
        SetNotFoundHandler({});
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the relative
    // paths used in a test body fall inside it, and the mounts are gone before the folder is.
    ScratchDir scratch;
};

// What each route makes of a name: the bytes OpenFile and a stream serve,
// the place and size FindAsset names and the place ExplainLookup says served.
struct Routes
{
    // Null when FileData holds no data pointer, which is how a miss shows on this route.
    std::optional<std::string> openFile;
    std::optional<std::string> stream; // every byte read, or null when Open or a Read fails
    std::optional<std::string> foundIn;
    // The uncompressed size, held apart from the bytes because FindAsset reports it without
    // handing over content.
    std::optional<std::uint64_t> foundSize;
    std::optional<std::string> explainedFrom;
};

// Asks four routes for one name, one after another, and keeps each answer apart. Nothing is
// compared here, so a test can also use it where the routes are meant to disagree, as with a
// corrupt entry.
Routes Route(const std::string& name)
{
    Routes routes;
    // FileData and AssetStream print a line for a miss when no handler is set, and the many
    // expected misses would fill the test log. GoogleTest allows one stdout capture at a time, so
    // Route must not be called while a test is capturing.
    testing::internal::CaptureStdout();
    FileData data(name);
    if (data.GetData())
        routes.openFile = std::string(data.GetData(), data.GetSize());
    AssetStream stream(name);
    std::string read;
    // Content longer than seven bytes needs several reads: the 19 bytes of "stored in the patch"
    // take at least three, and a last read that returns 0 marks the end.
    char buffer[7]; // odd reads, so that a stream is read in pieces
    // A stream that did not open skips the loop altogether. Otherwise 0 ends it, a positive count
    // is appended, and a negative count is a failure.
    for (std::int64_t got = 0; stream.IsOpen() && (got = stream.Read(buffer, sizeof buffer)) != 0;)
    {
        if (got < 0)
        {
            // The marker replaces the bytes gathered so far, so a stream that fails part-way can't
            // be mistaken for a miss or for shorter content.
            read = "<fault>";
            break;
        }
        read.append(buffer, static_cast<std::size_t>(got));
    }
    // Tests whether the stream is open, not whether bytes arrived: an empty asset gives an empty
    // string, and only a stream that is not open leaves the field null.
    if (stream.IsOpen())
        routes.stream = read;
    // Ends the capture and drops the text. FindAsset and ExplainLookup run outside it.
    testing::internal::GetCapturedStdout();
    if (const auto info = FindAsset(name))
    {
        routes.foundIn = info->place;
        routes.foundSize = info->size;
    }
    // The report lists the places in the order they are searched. The loop keeps the path of the
    // place marked as served, and the field stays null when no place is.
    const LookupReport report = ExplainLookup(name);
    for (const PlaceReport& place : report.places)
        if (place.served)
            routes.explainedFrom = place.path;
    return routes;
}

// One expectation for all routes. A miss has both bytes and place null; a hit has both set, with
// place spelled as it was mounted, "." for the working directory or ArchivePath's value for the
// base.
struct RouteRow
{
    std::string name;
    std::optional<std::string> bytes; // what every route serves; null: none
    std::optional<std::string> place; // where from
};

// Uses EXPECT throughout, so one run shows every route that strays from the row, and the trace
// names the asset, since rows come from loops that share the same source lines.
void ExpectRoutes(const RouteRow& row)
{
    SCOPED_TRACE("name: \"" + row.name + '"');
    const Routes got = Route(row.name);
    EXPECT_EQ(got.openFile, row.bytes) << "OpenFile";
    EXPECT_EQ(got.stream, row.bytes) << "AssetStream";
    EXPECT_EQ(got.foundIn, row.place) << "FindAsset";
    // The expected size is derived from the row's bytes, so a row can't contradict itself:
    // "Data/deflated.txt" must report 4096 although its entry takes far less room in the archive.
    EXPECT_EQ(got.foundSize, row.bytes ? std::optional<std::uint64_t>(row.bytes->size()) : std::nullopt)
        << "FindAsset's size: the content's, not the stored bytes'";
    EXPECT_EQ(got.explainedFrom, row.place) << "ExplainLookup";
}

// A run of one letter deflates to a small part of its length, which makes a mix-up of stored and
// content size visible. WriteLayers writes it and the table expects it, so both stay in step.
const std::string DeflatedText(4096, 'd');

// The working directory over a mod folder over a patch archive over the base.
void WriteLayers()
{
    // The same name is also in the base with other content, so serving "disk" proves that the
    // working directory comes first. Other names repeated across the layers likewise carry their
    // layer in the content.
    WriteFile("Data/disk.txt", "disk");
    WriteFile("mods/Data/mod.txt", "mod");
    WriteFile("mods/Data/layered.txt", "layered: mod");
    // The entry "Data/Patched.txt" faces "Data/patched.txt" in the base. Asking for the lower-case
    // name must still give the patch's content: a folded match in an earlier place beats an exact
    // match in a later one.
    WriteZip("patch.zip", {{"Data/patch.txt", "patch"},
                           {"Data/layered.txt", "layered: patch"},
                           {"Data/Patched.txt", "patched, folded"},
                           {"Data/stored.txt", "stored in the patch", false},
                           {"Data/deflated.txt", DeflatedText}});
    // Built through RawArchive so that the entry is one the loader turns down. The base holds the
    // same name, which lets the table show that a refusal moves the lookup on instead of ending
    // it.
    RawArchive patchOfRefusals;
    patchOfRefusals.entries = {{"Data/ppmd.bin", "x", 98}};
    WriteFile("refused.zip", BuildZip(patchOfRefusals));
    WriteZip("Data.zip", {{"Data/disk.txt", "disk: base"},
                          {"Data/layered.txt", "layered: base"},
                          {"Data/patched.txt", "patched: base"},
                          {"Data/base.txt", "base"},
                          {"Data/ppmd.bin", "ppmd: base"},
                          {"Data/bad-crc.bin", "bad CRC: base"}});
}

TEST_F(SearchPathTest, EveryRouteTriesTheDiskThenEachMountedPlaceThenTheBase)
{
    WriteLayers();
    // Mount puts a place in front by default, so the later call wins: patch.zip goes in, then mods
    // above it. MountOrder::Last puts refused.zip below both, yet still above the base, which is
    // not a mounted place and is absent from MountedPlaces.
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
        {"Data/ppmd.bin", "ppmd: base", "Data.zip"},
        {"Data/missing.txt", std::nullopt, std::nullopt},
    };
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
}

TEST_F(SearchPathTest, AnEntryWhoseDataIsCorruptPassesTheLookupOnWhereItIsRead)
{
    // The last value is a CRC that does not fit the bytes. The entry can still be found and
    // opened; the fault shows only once its data has been read.
    WriteZip("patch.zip", {{"Data/bad-crc.bin", "corrupt in the patch", false, 0x1234u}});
    WriteZip("Data.zip", {{"Data/bad-crc.bin", "bad CRC: base"}});
    ASSERT_TRUE(Mount("patch.zip"));
    // Calls Route instead of ExpectRoutes because here the routes rightly differ: those that read
    // everything first can still turn to the base, while a stream has already handed out bytes by
    // the time the CRC is checked.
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
    // Mounted in the opposite order to the first test, so patch.zip lies over mods and the first
    // step expects "layered: patch".
    ASSERT_TRUE(Mount("mods"));
    ASSERT_TRUE(Mount("patch.zip"));
    struct Step
    {
        std::string what;
        // A plain function pointer, so the lambdas can't capture; they act on the current folder
        // and the global search path alone.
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
    // The steps build on each other and can't be reordered. Neither place is mounted again after
    // its files vanish, yet the renamed patch and the new folder are served at once. The last step
    // reaches the base because the recreated mods folder holds only mod.txt, not layered.txt.
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        ExpectRoutes(step.expected);
    }
    EXPECT_FALSE(Unmount("patch.zip")) << "unmounted twice";
    // mods remains mounted although its folder was deleted and made again in between: removing a
    // place's files does not unmount it.
    EXPECT_EQ(MountedPlaces(), std::vector<std::string>{"mods"});
}

TEST_F(SearchPathTest, PrefixesAndNamesThatWouldLeaveAFolder)
{
    WriteFile("game/mods/levels/one.lvl", "folder at Data/");
    // Lies exactly where an unchecked ".." would lead: with "Data/" replaced by game/mods,
    // "Data/../secret.txt" would become game/mods/../secret.txt. A wrong lookup would thus find a
    // real file and fail the row.
    WriteFile("game/secret.txt", "outside the mod folder");
    // The same lure for the mount without a prefix: game/mods/levels/../outside.txt is this file.
    WriteFile("game/mods/outside.txt", "outside game/mods/levels");
    // The prefix is taken off before the archive is asked, so "Data/levels/two.lvl" is looked up
    // as "levels/two.lvl". The second entry would need the name "Data/Data/levels/two.lvl".
    WriteZip("game/patch.zip", {{"levels/two.lvl", "archive at Data/"}, {"Data/levels/two.lvl", "never asked"}});
    WriteZip("Data.zip", {{"Data/levels/three.lvl", "base"}});
    ASSERT_TRUE(Mount("game/mods", "Data")); // the slash is added
    ASSERT_TRUE(Mount("game/patch.zip", "Data/"));
    // This folder lies inside another mounted one and still counts as a place of its own. It has
    // no prefix, so the bare name "one.lvl" reaches the same file that "Data/levels/one.lvl"
    // reaches through game/mods.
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
    // Normalising comes before the prefix test. "Data/../secret.txt" becomes "secret.txt", which
    // no longer starts with "Data/" and so is outside that prefix; for the mount without a prefix
    // it is an ordinary name with no file. "..\outside.txt" still climbs after normalising, so
    // there it would leave the folder.
    for (const auto& row : refusals)
    {
        SCOPED_TRACE(QuotedName(row.name));
        const LookupReport report = ExplainLookup(row.name);
        // Five places: the working directory, the three mounts and the base. The check is an
        // ASSERT because the lines after it index into the vector.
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
    // The one good mount. The loop expects exactly this list after each refused call, which shows
    // that a refusal neither adds nor removes a place.
    ASSERT_TRUE(Mount("mods"));
    struct BadMount
    {
        std::string what, path, prefix;
        MountRefusal refusal;
    };
    // Rows about the prefix use patch.zip, which exists and is not mounted, so only the prefix can
    // be the reason. The row for mods gives a different prefix and is still refused: a place is
    // known by its path alone.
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
        // Mount gives only yes or no and TryMount gives the reason, so both are asked. Were the
        // first call to succeed, the second would answer MountedAlready and the row would fail
        // twice.
        EXPECT_FALSE(Mount(row.path, row.prefix));
        EXPECT_EQ(TryMount(row.path, row.prefix).refusal, row.refusal);
        EXPECT_EQ(MountedPlaces(), std::vector<std::string>{"mods"});
    }
    // Beside NotAPlace the verdict carries the archive's own refusal, so a caller can tell a file
    // that is no archive from a path that does not exist.
    EXPECT_EQ(TryMount("not-a-zip.zip").archive, Refusal::NoEndRecord);
}

TEST_F(SearchPathTest, ListsWhatALookupCanServeAcrossEveryPlace)
{
    WriteFile("Data/levels/disk.lvl", "disk");
    WriteFile("Data/readme.txt", "disk");
    // A real folder without files. It must be missing from the listing of "Data", and listing it
    // directly gives nothing.
    fs::create_directories("Data/empty");
    WriteFile("mods/levels/mod.lvl", "mod");
    WriteFile("mods/levels/deep/er.lvl", "mod");
    // Entries that meet a rule: DISK.LVL folds like the disk file and is listed once in the disk's
    // spelling, Patch.txt hides patch.TXT, and a backslash counts as a slash. The last name is 5 +
    // 251 = 256 bytes, one that a lookup does not reach.
    WriteZip("patch.zip", {{"Data/levels/DISK.LVL", "folds like the disk's"},
                           {"Data/levels/patch.lvl", "patch"},
                           {"Data/Patch.txt", "patch"},
                           {"Data/patch.TXT", "hidden by the first"},
                           {"Data/dir/", ""},
                           {"Data/back\\slash.txt", "listed as Data/back/slash.txt"},
                           {"Data\\x\\..\\up.txt", "holds /..: unreachable"},
                           {"Data/" + std::string(251, 'n'), "256 bytes: unreachable"}});
    WriteZip("Data.zip", {{"Data/levels/base.lvl", "base"}, {"Other/x.txt", "base"}});
    ASSERT_TRUE(Mount("mods", "Data/"));
    ASSERT_TRUE(Mount("patch.zip", "", MountOrder::Last));
    struct ListRow
    {
        std::string folder;
        bool recursive;
        // Compared in order as well as content. Names are sorted by byte: "Data/Patch.txt"
        // precedes "Data/back/" since capitals come first, and "Data.zip" precedes "Data/" since
        // '.' is below '/'. Without recursion a subfolder appears once, with a slash at its end.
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
        {"Data", false, {"Data/Patch.txt", "Data/back/", "Data/levels/", "Data/readme.txt"}},
        {"", false, {"Data.zip", "Data/", "Other/", "mods/", "patch.zip"}},
        {"Data/empty", false, {}},
        {"Data/missing", false, {}},
        {"Other", true, {"Other/x.txt"}},
    };
    // The working directory is searched here, so the listing of "" also shows the scratch folder's
    // own archives and the mods folder, beside what the mounts contribute.
    for (const ListRow& row : rows)
    {
        SCOPED_TRACE("folder \"" + row.folder + "\"" + (row.recursive ? ", recursive" : ""));
        EXPECT_EQ(ListAssets(row.folder, row.recursive), row.names);
    }
}
} // namespace

namespace
{
// Makes a symbolic link, or says why the system would not.
std::string Link(const fs::path& target, const fs::path& link)
{
    std::error_code error;
    // The error code is reused, so only the outcome of create_symlink counts. A bare link name
    // such as "current" has an empty parent path, and whatever this call reports for it is
    // overwritten.
    fs::create_directories(link.parent_path(), error);
    fs::create_symlink(target, link, error);
    return error ? error.message() : std::string();
}

// Every name ListAssets gives, looked up: each must be found.
void ExpectListedNamesFound(const std::string& folder)
{
    // The listing is recursive, so it holds files only; a folder name ending in a slash would fail
    // here, as FindAsset does not serve those.
    for (const std::string& name : ListAssets(folder, true))
        EXPECT_TRUE(FindAsset(name).has_value()) << "listed but not found: " << QuotedName(name);
}
} // namespace

// A mounted folder serves only what lies inside it, links resolved; links
// that stay inside are followed, and loops end a listing.
TEST_F(SearchPathTest, LinksServeOnlyWhatLiesInsideAMountedFolder)
{
    WriteFile("outside/secret.txt", "outside");
    WriteFile("mods/Data/real.txt", "real");
    WriteFile("mods/Other/x.txt", "sibling");
    WriteZip("Data.zip", {{"Data/boss.ogg", "base"}});
    // Taken absolute while the scratch folder is current. It serves as the target of the absolute
    // link and, below, as the tail of a name that goes through the link to the root.
    const fs::path secret = fs::absolute("outside/secret.txt");
    // clang-format off
    const std::vector<std::pair<fs::path, fs::path>> links = {
        {"../../outside/secret.txt", "mods/Data/boss.ogg"}, // out, relative
        {secret, "mods/Data/absolute.txt"},                 // out, absolute
        {fs::path("/"), "mods/root"},                       // the whole file system
        {"../outside", "mods/Away"},                        // a folder out
        {"real.txt", "mods/Data/inside.txt"},               // in, the same folder
        {"../Other", "mods/Data/sibling"},                  // in, a sibling folder
        {".", "mods/Data/l1"},                              // loops
        {".", "mods/Data/l2"},
        {"nowhere", "mods/Data/broken.txt"},
    };
    // clang-format on
    for (const auto& [target, link] : links)
        if (const std::string why = Link(target, link); !why.empty())
            GTEST_SKIP() << "no symbolic links here: " << why;
    ASSERT_TRUE(Mount("mods"));
    SetWorkingDirectorySearched(false); // the scratch folder itself is not what is tested
    // The absolute path begins with a slash, so the name reads "root/.../outside/secret.txt": it
    // enters mods/root, the link to "/", and walks down from there to the outside file.
    const std::string throughRoot = "root" + secret.generic_string();
    // clang-format off
    const RouteRow rows[] = {
        {"Data/boss.ogg", "base", "Data.zip"},
        {"Data/absolute.txt", std::nullopt, std::nullopt},
        {throughRoot, std::nullopt, std::nullopt},
        {"Away/secret.txt", std::nullopt, std::nullopt},
        {"Data/inside.txt", "real", "mods"},
        {"Data/sibling/x.txt", "sibling", "mods"},
        {"DATA/SIBLING/X.TXT", "sibling", "mods"},
        {"Data/l1/l2/real.txt", "real", "mods"},
        {"Data/broken.txt", std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
    // One name leaves by a link to a file, the other through a linked folder, and both must give
    // the same refusal. With the working directory out, the report has two places, mods in front
    // and the base behind it.
    for (const std::string& name : {std::string("Data/boss.ogg"), throughRoot})
    {
        const LookupReport report = ExplainLookup(name);
        ASSERT_EQ(report.places.size(), 2u);
        EXPECT_EQ(report.places.front().refusal, Refusal::LinkLeavesFolder) << name;
    }
    EXPECT_TRUE(ListAssets("Away").empty()) << "a listing that starts through a link out";
    // The loops end the walk; what leaves or leads nowhere is not listed.
    EXPECT_EQ(ListAssets("Data", true),
              (std::vector<std::string>{"Data/boss.ogg", "Data/inside.txt", "Data/real.txt", "Data/sibling/x.txt"}));
    // The link to a sibling folder is listed like a folder, but l1 and l2, which lead back to Data
    // itself, are not. A lookup through them still works, so a listing may hold fewer names than
    // can be found, not more.
    EXPECT_EQ(ListAssets("Data"),
              (std::vector<std::string>{"Data/boss.ogg", "Data/inside.txt", "Data/real.txt", "Data/sibling/"}));
    ExpectListedNamesFound("");
}

// Folders follow the archives' name rule: normalised, ASCII letters folded,
// the exact spelling first, else the first in byte order that folds alike.
TEST_F(SearchPathTest, AMountedFolderFoldsCaseAndTurnsBackslashesAsAnArchiveDoes)
{
    WriteFile("mods/Data/Levels/One.LVL", "mod one");
    WriteFile("mods/Data/Levels/three.lvl", "mod three");
    WriteZip("Data.zip", {{"Data/levels/one.lvl", "base one"},
                          {"Data/levels/three.lvl", "base three"},
                          {"Data/levels/two.lvl", "base two"}});
    ASSERT_TRUE(Mount("mods"));
    // A vector, because the twin rows are added only where they apply. "data\Levels/x/..\One.lvl"
    // becomes "data/Levels/One.lvl" as text alone: no folder x exists. The name with a slash at
    // its end is a folder's and misses everywhere.
    std::vector<RouteRow> rows = {
        {"Data/Levels/One.LVL", "mod one", "mods"},           {"Data/levels/one.lvl", "mod one", "mods"},
        {"DATA/LEVELS/ONE.LVL", "mod one", "mods"},           {"Data\\levels\\three.lvl", "mod three", "mods"},
        {"data\\Levels/x/..\\One.lvl", "mod one", "mods"},    {"Data/levels/two.lvl", "base two", "Data.zip"},
        {"Data/levels/one.lvl/", std::nullopt, std::nullopt},
    };
    // Two names that fold alike, where the file system tells them apart.
    WriteFile("mods/Data/Twin.txt", "Twin");
    WriteFile("mods/Data/twin.txt", "twin");
    // On a file system that ignores case the second write lands in the first file, so this reads
    // "twin" and the rows are left out.
    if (ReadWholeFile("mods/Data/Twin.txt") == "Twin")
    {
        // Neither file has this exact spelling, so byte order decides: 'T' (0x54) sorts before 't'
        // (0x74). The next row is an exact match and is not affected by that order.
        rows.push_back({"Data/TWIN.TXT", "Twin", "mods"});
        rows.push_back({"Data/twin.txt", "twin", "mods"});
    }
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
    // Where the file system folds case itself (Windows), the spelling asked
    // for opens at once and is the name reported.
    if (!fs::exists("mods/DATA/LEVELS/ONE.LVL"))
    {
        EXPECT_EQ(FindAsset("data/levels/one.lvl")->name, "Data/Levels/One.LVL");
        EXPECT_NE(ToText(ExplainLookup("data/levels/one.lvl")).find("found as \"Data/Levels/One.LVL\""),
                  std::string::npos)
            << ToText(ExplainLookup("data/levels/one.lvl"));
    }
    // Listed once, as the first place spells it, whatever the folder's spelling.
    const std::vector<std::string> levels = {"Data/Levels/One.LVL", "Data/Levels/three.lvl", "Data/levels/two.lvl"};
    for (const char* folder : {"Data/levels", "data\\LEVELS", "Data/Levels/", "Data/x/../levels"})
        EXPECT_EQ(ListAssets(folder), levels) << QuotedName(folder);
    ExpectListedNamesFound("");
}

// A listing gives only names a lookup finds.
TEST_F(SearchPathTest, ListsOnlyNamesALookupFinds)
{
    // With the prefix, "../up.txt" turns into "Data/../up.txt", which normalises to "up.txt" and
    // falls outside "Data/". Listing it would offer a name that no lookup finds.
    WriteZip("patch.zip", {{"..foo.txt", "a prefix makes it Data/..foo.txt, which normalises away"},
                           {"../up.txt", "nor this"},
                           {"levels/two.lvl", "patch"}});
    WriteZip("Data.zip", {{"Data/x.txt", "base"}, {"Data/dir/", ""}});
    fs::create_directories("empty");
    WriteFile("mods/..bar.txt", "the same in a folder");
#ifndef _WIN32
    WriteFile("mods/back\\slash.txt", "a lookup turns the backslash"); // a separator on Windows
#endif
    ASSERT_TRUE(Mount("patch.zip", "Data/"));
    // A mounted folder with no files: its prefix must not show up as "Empty/" in the listing of
    // "".
    ASSERT_TRUE(Mount("empty", "Empty/"));
    ASSERT_TRUE(Mount("mods", "Data/"));
    // Otherwise the listing of "" would also hold the archives and folders this test writes into
    // the scratch folder.
    SetWorkingDirectorySearched(false);
    const struct
    {
        std::string folder;
        std::vector<std::string> names;
    } rows[] = {
        {"", {"Data/"}},
        {"Data", {"Data/levels/", "Data/x.txt"}},
        {"data", {"Data/levels/", "Data/x.txt"}},
        {"DATA/LEVELS", {"Data/levels/two.lvl"}},
        {"Empty", {}},
        {"Data/dir", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ListAssets(row.folder), row.names) << QuotedName(row.folder);
    ExpectListedNamesFound("");
}

// A name ending in '/' is a folder's, on every route, and in every place.
TEST_F(SearchPathTest, FolderEntriesAreNoAssets)
{
    WriteZip("patch.zip", {{"Data/", ""}, {"Data/levels/", ""}, {"Data/levels/one.lvl", "one"}});
    fs::create_directories("mods/Data/levels");
    ASSERT_TRUE(Mount("patch.zip"));
    ASSERT_TRUE(Mount("mods"));
    const RouteRow rows[] = {
        {"Data/levels/", std::nullopt, std::nullopt},
        {"Data/", std::nullopt, std::nullopt},
        {"Data\\levels\\", std::nullopt, std::nullopt},
        {"Data/levels/one.lvl", "one", "patch.zip"},
    };
    for (const RouteRow& row : rows)
        ExpectRoutes(row);
    const LookupReport report = ExplainLookup("Data/levels/");
    // The working directory, mods, patch.zip and the base. The base is reported although this test
    // writes no Data.zip.
    ASSERT_EQ(report.places.size(), 4u);
    EXPECT_EQ(report.places[1].refusal, Refusal::Directory);
    EXPECT_EQ(report.places[2].refusal, Refusal::FolderName);
    EXPECT_EQ(ListAssets("Data"), std::vector<std::string>{"Data/levels/"});
}

// One place however it is spelled, mounted once and unmounted by any spelling.
TEST_F(SearchPathTest, APlaceIsOnePlaceHoweverSpelled)
{
    // The subfolder has to exist for the spelling "mods/x/.." to lead through it on the file
    // system.
    fs::create_directories("mods/x");
    WriteZip("patch.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(Mount("mods"));
    ASSERT_TRUE(Mount("patch.zip"));
    const std::string absolute = fs::absolute("mods").string();
    for (const std::string& spelling :
         std::vector<std::string>{"./mods", "mods/", "mods//", "mods/x/..", absolute, "./patch.zip"})
        EXPECT_EQ(TryMount(spelling).refusal, MountRefusal::MountedAlready) << QuotedName(spelling);
    EXPECT_EQ(MountedPlaces(), (std::vector<std::string>{"patch.zip", "mods"}));
    // Neither this spelling nor the absolute one below was used to mount. The second Unmount of
    // mods fails because the first already removed it.
    EXPECT_TRUE(Unmount("./mods/"));
    EXPECT_FALSE(Unmount("mods"));
    EXPECT_TRUE(Unmount(fs::absolute("patch.zip").string()));
    EXPECT_TRUE(MountedPlaces().empty());
}

TEST_F(SearchPathTest, AGameCanLeaveTheWorkingDirectoryOut)
{
    WriteFile("Data/x.txt", "disk");
    WriteFile("outside.txt", "anywhere on disk");
    WriteZip("Data.zip", {{"Data/x.txt", "base"}});
    const std::string anywhere = fs::absolute("outside.txt").string();
    ExpectRoutes({"Data/x.txt", "disk", "."});
    // An absolute name belongs to the working directory's step of the search, so it is served as
    // "." and is found nowhere once that step is switched off.
    ExpectRoutes({anywhere, "anywhere on disk", "."});
    SetWorkingDirectorySearched(false);
    ExpectRoutes({"Data/x.txt", "base", "Data.zip"});
    ExpectRoutes({anywhere, std::nullopt, std::nullopt});
    EXPECT_EQ(ListAssets(""), std::vector<std::string>{"Data/"});
    EXPECT_EQ(ExplainLookup("Data/x.txt").places.size(), 1u);
}

// The handler gets each miss once, on the caller's thread, the lock not held.
TEST_F(SearchPathTest, ANotFoundHandlerTakesTheMissesInsteadOfTheLine)
{
    WriteZip("Data.zip", {{"Data/x.txt", "base"}});
    std::vector<std::string> misses;
    bool lockFree = true;
    // The handler holds references to locals of this test, so it must be cleared before they go
    // out of scope. TearDown would be too late for that, which is why the body clears it as well.
    SetNotFoundHandler([&](const std::string& name) {
        misses.push_back(name);
        // Asked from another thread: trying a mutex the caller holds is undefined.
        lockFree = lockFree && std::async(std::launch::async, [] {
                                   return std::unique_lock<std::mutex>(ResourceMutex, std::try_to_lock).owns_lock();
                               }).get();
        // Asks for a name that exists, from inside the handler: the lookup has to come back, and
        // it adds no miss to the list.
        static_cast<void>(FindAsset("Data/x.txt")); // a lookup from the handler
    });
    // Covers the three misses, the quiet FindAsset and one hit. Empty output shows that the
    // handler stands in for the printed line and is not merely called beside it.
    testing::internal::CaptureStdout();
    std::size_t size = 0;
    EXPECT_EQ(OpenFile("Data/a.txt", size), nullptr);
    EXPECT_EQ(FileData("Data/b.txt").GetData(), nullptr);
    EXPECT_FALSE(AssetStream("Data/c.txt").IsOpen());
    EXPECT_FALSE(FindAsset("Data/d.txt").has_value()); // the reports are quiet
    const FileData found("Data/x.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(misses, (std::vector<std::string>{"Data/a.txt", "Data/b.txt", "Data/c.txt"}));
    EXPECT_TRUE(lockFree);

    SetNotFoundHandler({});
    // With the handler cleared the printed line is back, and the count checked next stays at
    // three, so the old handler is no longer called.
    EXPECT_EQ(LookUp("Data/e.txt").output, "Can't open file: Data/e.txt\n");
    EXPECT_EQ(misses.size(), 3u);
}

namespace
{
// Points `link` at `target` anew; "" or why the system would not.
std::string Repoint(const fs::path& target, const fs::path& link)
{
    std::error_code error;
    // create_symlink fails on a name that exists, so the old link goes first. fs::remove deletes
    // the link itself and leaves its target alone. If it fails, Link reports the trouble.
    fs::remove(link, error);
    return Link(target, link);
}

// Mounts `path`, a failure of the test when it does not; "" for a row's mount.
std::string ExpectMount(const std::string& path, MountOrder order = MountOrder::First)
{
    // A refused mount is recorded as a failure, but the empty string is still returned: a
    // non-empty one would tell the caller that links can't be made here, and the row would be
    // passed over.
    const MountVerdict verdict = TryMount(path, "", order);
    EXPECT_EQ(verdict.refusal, MountRefusal::None) << QuotedName(path) << ": " << DescribeMountVerdict(verdict);
    return "";
}

// Three versions of a mod, for a link to point at.
std::string WriteVersions()
{
    // All versions hold the same name with different content, so the bytes served tell which one
    // the link led to at the time of the lookup.
    WriteFile("v1/Data/x.txt", "one");
    WriteFile("v2/Data/x.txt", "two");
    WriteFile("v3/Data/x.txt", "three");
    return Link("v1", "current");
}
} // namespace

// A mounted place stays the place it was when mounted, and each path
// MountedPlaces gives unmounts it, whatever happened since to links on the
// way, to the working directory or to the place itself.
TEST_F(SearchPathTest, AMountedPlaceStaysWhatItWasAndUnmountsByItsListedPath)
{
    struct MountRow
    {
        std::string what;
        // Called once the row's own scratch folder is current, so its relative paths start there.
        std::string (*mount)(); // makes the files and mounts; "" or why links cannot be made here
        void (*change)();       // then
        std::vector<std::string> places;
        RouteRow served;                 // a lookup after the change
        std::vector<std::string> listed; // ListAssets("Data", true)
        // Paths tried with TryMount after the change, each with the refusal expected. None may
        // succeed, or the list of places checked later would have grown.
        std::vector<std::pair<std::string, MountRefusal>> mounts;
        std::vector<std::pair<std::string, bool>> unmounts; // in order, before the loop
        // What the rows unmount is checked against this list before the closing loop removes the
        // rest.
        std::vector<std::string> left;                      // after them
    };
    // clang-format off
    const MountRow rows[] = {
        {"a link re-pointed after the mount",
         [] {
             // The mount happens while "current" leads to v1. After the change the lookup serves
             // v2's content under the name "current": the link is followed anew, and both v1 and
             // v2 count as mounted already.
             const std::string why = WriteVersions();
             return why.empty() ? ExpectMount("current") : why;
         },
         [] { Repoint("v2", "current"); },
         {"current"},
         {"Data/x.txt", "two", "current"},
         {"Data/x.txt"},
         {{"current", MountRefusal::MountedAlready},
          {"./current/", MountRefusal::MountedAlready},
          {"v1", MountRefusal::MountedAlready},  // where it led when mounted
          {"v2", MountRefusal::MountedAlready}}, // where it leads now
         {},
         {"current"}},
        {"a link re-pointed, unmounted by where it leads now",
         [] {
             // After the re-pointing "v2" is where the place leads, so that path unmounts it, and
             // "current" then finds nothing left to unmount.
             const std::string why = WriteVersions();
             return why.empty() ? ExpectMount("current") : why;
         },
         [] { Repoint("v2", "current"); },
         {"current"},
         {"Data/x.txt", "two", "current"},
         {"Data/x.txt"},
         {},
         {{"v2", true}, {"current", false}},
         {}},
        {"two places that lead alike: the one spelled so goes",
         [] {
             // Once "current" leads to v3, two mounts reach one folder. The lookup is served by
             // "current", which stands first, but Unmount("v3") takes the mount spelled that way
             // and leaves "current".
             const std::string why = WriteVersions();
             if (!why.empty())
                 return why;
             ExpectMount("current");
             return ExpectMount("v3", MountOrder::Last);
         },
         [] { Repoint("v3", "current"); },
         {"current", "v3"},
         {"Data/x.txt", "three", "current"},
         {"Data/x.txt"},
         {},
         {{"v3", true}},
         {"current"}},
        {"a folder mounted relative, then the working directory changed",
         [] {
             WriteFile("game/mods/Data/x.txt", "the game's mod");
             WriteFile("elsewhere/mods/Data/x.txt", "another folder of that name");
             // From here "mods" means game/mods. After the change the same word names
             // elsewhere/mods, yet lookups still read the first folder: the mount is tied to where
             // it was made, while its listed path stays "mods".
             fs::current_path("game");
             return ExpectMount("mods");
         },
         [] { fs::current_path("../elsewhere"); },
         {"mods"},
         {"Data/x.txt", "the game's mod", "mods"},
         {"Data/x.txt"},
         {{"mods", MountRefusal::MountedAlready}, // spelled so, though it names another folder now
          {"../game/mods", MountRefusal::MountedAlready},
          {"../game/mods/", MountRefusal::MountedAlready}},
         {},
         {"mods"}},
        {"an archive mounted relative, then the working directory changed",
         [] {
             // The archive counterpart: once the working directory has moved up, "patch.zip" no
             // longer names a file there, but the mount still serves it, and "game/patch.zip" is
             // recognised as the same place.
             WriteZip("game/patch.zip", {{"Data/x.txt", "patch"}});
             fs::current_path("game");
             return ExpectMount("patch.zip");
         },
         [] { fs::current_path(".."); },
         {"patch.zip"},
         {"Data/x.txt", "patch", "patch.zip"},
         {"Data/x.txt"},
         {{"game/patch.zip", MountRefusal::MountedAlready}},
         {},
         {"patch.zip"}},
        {"mounted as \"mods/\", the folder removed, unmounted as \"mods/\"",
         [] {
             // With the folder gone the mount remains, still listed as "mods/" with its slash, and
             // serves nothing. Mounting "mods" again is refused as mounted already, not as a path
             // that does not exist.
             WriteFile("mods/Data/x.txt", "mod");
             return ExpectMount("mods/");
         },
         [] { fs::remove_all("mods"); },
         {"mods/"},
         {"Data/x.txt", std::nullopt, std::nullopt},
         {},
         {{"mods", MountRefusal::MountedAlready}},
         {{"mods/", true}},
         {}},
        {"mounted as \"mods/\", the folder removed, unmounted as \"mods\"",
         [] {
             WriteFile("mods/Data/x.txt", "mod");
             return ExpectMount("mods/");
         },
         [] { fs::remove_all("mods"); },
         {"mods/"},
         {"Data/x.txt", std::nullopt, std::nullopt},
         {},
         {},
         {{"mods", true}},
         {}},
        {"mounted as \"mods\", the folder removed, unmounted as \"./mods//\"",
         [] {
             // The spellings differ and there is no folder left to compare, so "./mods//" has to
             // be matched to the mount without the help of the file system.
             WriteFile("mods/Data/x.txt", "mod");
             return ExpectMount("mods");
         },
         [] { fs::remove_all("mods"); },
         {"mods"},
         {"Data/x.txt", std::nullopt, std::nullopt},
         {},
         {{"mods/", MountRefusal::MountedAlready}},
         {{"./mods//", true}},
         {}},
        {"mounted, then a link to it",
         [] {
             WriteFile("mods/Data/x.txt", "mod");
             const std::string why = Link("mods", "alias");
             return why.empty() ? ExpectMount("mods") : why;
         },
         [] {},
         {"mods"},
         {"Data/x.txt", "mod", "mods"},
         {"Data/x.txt"},
         {{"alias", MountRefusal::MountedAlready}},
         {{"alias", true}},
         {}},
        {"mounted through a link, then the folder itself",
         [] {
             // The mirror of the row before: the place is listed and reported as "alias", but the
             // folder behind the link can't be mounted again and its own path unmounts it.
             WriteFile("mods/Data/x.txt", "mod");
             const std::string why = Link("mods", "alias");
             return why.empty() ? ExpectMount("alias") : why;
         },
         [] {},
         {"alias"},
         {"Data/x.txt", "mod", "alias"},
         {"Data/x.txt"},
         {{"mods", MountRefusal::MountedAlready}},
         {{"mods", true}},
         {}},
    };
    // clang-format on
    SetWorkingDirectorySearched(false); // only the mounted places serve
    for (const MountRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Made anew for each row, because rows reuse names such as mods and current, and some
        // change the working directory, which belongs to the whole process.
        const ScratchDir own; // a folder of its own, the working directory restored after
        if (const std::string why = row.mount(); !why.empty())
        {
            std::printf("passed over (%s): %s\n", row.what.c_str(), why.c_str());
            // Before moving on, anything mounted is removed, so a row passed over can't affect the
            // places the next one expects.
            for (const std::string& place : MountedPlaces())
                Unmount(place);
            continue;
        }
        row.change();
        EXPECT_EQ(MountedPlaces(), row.places);
        ExpectRoutes(row.served);
        EXPECT_EQ(ListAssets("Data", true), row.listed);
        // Compares the descriptions instead of the enum values, so a failure shows readable text.
        // The second Refusal::None says that no archive error is expected either.
        for (const auto& [path, refusal] : row.mounts)
            EXPECT_EQ(DescribeMountVerdict(TryMount(path)), DescribeMountVerdict({refusal, Refusal::None}))
                << "TryMount(" << QuotedName(path) << ")";
        // Order matters within a row: "v2" has to go first for the following "current" to be
        // refused.
        for (const auto& [path, unmounted] : row.unmounts)
            EXPECT_EQ(Unmount(path), unmounted) << "Unmount(" << QuotedName(path) << ")";
        EXPECT_EQ(MountedPlaces(), row.left);
        // The usual way out: every listed path unmounts its place.
        for (const std::string& place : MountedPlaces())
            EXPECT_TRUE(Unmount(place)) << "Unmount(" << QuotedName(place) << ")";
        EXPECT_TRUE(MountedPlaces().empty());
        // The same name again with nothing mounted. The rows write no base archive and the working
        // directory is out, so a hit here would mean that a place still serves after Unmount
        // returned true.
        ExpectRoutes({row.served.name, std::nullopt, std::nullopt});
    }
}
