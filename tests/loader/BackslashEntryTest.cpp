// Entries stored with backslashes, as some Windows tools write
// "Data\levels\level_010.lvl": served, listed and suggested as if each
// backslash were a slash, from ArchivePath and from a mounted archive, with
// and without a lookup index; AssetInfo::name keeps the stored spelling.
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace assetloader;

namespace
{
class BackslashEntry : public testing::Test
{
protected:
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        ArchivePath = "Data.zip";
        SetWorkingDirectorySearched(true);
    }

    ScratchDir scratch;
};

void WriteArchive(const std::string& path, const std::vector<RawEntry>& entries, bool index)
{
    RawArchive archive;
    archive.entries = entries;
    const std::string bytes = BuildZip(archive);
    WriteFile(path, index ? WithLookupIndex(bytes) : bytes);
}

// Where the archive is searched, and the name a lookup gives for an entry
// name within it.
struct Setting
{
    std::string what;
    std::function<void()> place; // after the archive "patch.zip" is written
    std::string prefix;          // put before each name asked for
};

const Setting Settings[] = {
    {"at ArchivePath", [] { ArchivePath = "patch.zip"; }, ""},
    {"mounted",
     [] {
         ArchivePath = nullptr;
         ASSERT_TRUE(Mount("patch.zip"));
     },
     ""},
    {"mounted at a prefix",
     [] {
         ArchivePath = nullptr;
         ASSERT_TRUE(Mount("patch.zip", "Game/"));
     },
     "Game/"},
};

// What every route makes of a name.
struct Served
{
    std::optional<std::string> openFile;
    std::optional<std::string> stream;
    std::optional<std::string> storedName; // FindAsset's AssetInfo::name
    bool indexUsed = false;                // as ExplainLookup says for the archive
};

Served Serve(const std::string& name)
{
    Served served;
    const Lookup looked = LookUp(name);
    served.openFile = looked.bytes;
    testing::internal::CaptureStdout(); // a miss prints its line
    AssetStream stream(name);
    std::string read;
    char buffer[5];
    for (std::int64_t got = 0; stream.IsOpen() && (got = stream.Read(buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    if (stream.IsOpen())
        served.stream = read;
    testing::internal::GetCapturedStdout();
    if (const auto info = FindAsset(name))
        served.storedName = info->name;
    const LookupReport report = ExplainLookup(name);
    for (const PlaceReport& place : report.places)
        served.indexUsed = served.indexUsed || (place.served && place.indexUsed);
    return served;
}

struct Row
{
    std::string what;
    std::vector<RawEntry> entries;
    std::string name;                      // asked for, within the archive
    std::optional<std::string> content;    // served; null: no route serves it
    std::optional<std::string> storedName; // AssetInfo::name when served
};

// An entry whose comment takes the directory past one read of a scan: an
// index's bucket may then hold two candidates of one hash, as two names that
// fold alike are, and is still used (fewer, and the lookup scans).
RawEntry Padding()
{
    RawEntry padding{"Data/padding.txt", "padding"};
    padding.comment = std::string(65535, 'c');
    return padding;
}

std::vector<Row> Rows()
{
    const std::vector<RawEntry> level = {{"Data/other.txt", "other"},
                                         {"Data\\levels\\level_010.lvl", std::string(3000, 'l')}};
    const std::string levelContent(3000, 'l');
    return {
        {"asked with slashes", level, "Data/levels/level_010.lvl", levelContent, "Data\\levels\\level_010.lvl"},
        {"asked in another case, with backslashes", level, "data\\LEVELS\\Level_010.LVL", levelContent,
         "Data\\levels\\level_010.lvl"},
        {"asked through a /..", level, "Data/x/../levels/level_010.lvl", levelContent, "Data\\levels\\level_010.lvl"},
        {"stored", {{"Data\\a.txt", "stored", 0}}, "Data/a.txt", "stored", "Data\\a.txt"},
        {"slashes and backslashes mixed",
         {{"Data/levels\\mixed.lvl", "mixed"}},
         "Data/levels/mixed.lvl",
         "mixed",
         "Data/levels\\mixed.lvl"},
        {"the backslash spelling first wins",
         {{"Data\\x.png", "backslash, first"}, {"Data/X.PNG", "slash, second"}, Padding()},
         "Data/x.png",
         "backslash, first",
         "Data\\x.png"},
        {"the slash spelling first wins",
         {{"Data/X.PNG", "slash, first"}, {"Data\\x.png", "backslash, second"}, Padding()},
         "Data/x.png",
         "slash, first",
         "Data/X.PNG"},
        {"a /.. spelled with backslashes, asked for as it normalises",
         {{"Data\\..\\x.txt", "never"}, {"Data/y.txt", "y"}},
         "x.txt",
         std::nullopt,
         std::nullopt},
        {"a /.. spelled with backslashes, asked for as stored",
         {{"Data\\..\\x.txt", "never"}},
         "Data\\..\\x.txt",
         std::nullopt,
         std::nullopt},
        {"a folder entry ending in a backslash", {{"Data\\levels\\", ""}}, "Data/levels/", std::nullopt, std::nullopt},
        {"256 bytes",
         {{"Data\\" + std::string(251, 'n'), "long"}},
         "Data/" + std::string(251, 'n'),
         std::nullopt,
         std::nullopt},
        {"255 bytes",
         {{"Data\\" + std::string(250, 'n'), "long"}},
         "Data/" + std::string(250, 'n'),
         "long",
         "Data\\" + std::string(250, 'n')},
    };
}

// Each row, in each setting, with and without an index: the index must be
// used where there is one (its hash folds a backslash too), and every route
// serves the same. Every served entry passed minizip's reading of its central
// header and the local header's name, both stored with the backslashes.
TEST_F(BackslashEntry, IsServedFromEveryArchiveWithAndWithoutAnIndex)
{
    SetWorkingDirectorySearched(false);
    for (const Setting& setting : Settings)
        for (const bool index : {false, true})
            for (const Row& row : Rows())
            {
                SCOPED_TRACE(setting.what + (index ? ", indexed" : ", scanned") + ": " + row.what);
                for (const std::string& place : MountedPlaces())
                    Unmount(place);
                WriteArchive("patch.zip", row.entries, index);
                setting.place();
                const Served served = Serve(setting.prefix + row.name);
                EXPECT_EQ(served.openFile, row.content) << "OpenFile";
                EXPECT_EQ(served.stream, row.content) << "AssetStream";
                EXPECT_EQ(served.storedName, row.storedName) << "FindAsset";
                if (row.content)
                {
                    EXPECT_EQ(served.indexUsed, index) << "ExplainLookup";
                }
            }
}

// ListAssets lists a backslash entry with slashes, as a lookup asks for it,
// and every name it lists is found; an entry that folds like an earlier one,
// a /.. and a folder entry are not listed.
TEST_F(BackslashEntry, IsListedWithSlashes)
{
    SetWorkingDirectorySearched(false);
    const std::vector<RawEntry> entries = {
        {"Data\\levels\\one.lvl", "one"},    {"Data/levels/two.lvl", "two"},
        {"Data\\sfx\\Boss.ogg", "boss"},     {"DATA\\LEVELS\\ONE.LVL", "hidden by the first"},
        {"Data\\x\\..\\up.txt", "never"},    {"Data\\dir\\", ""},
        {"Data\\deep\\er\\est.bin", "deep"},
    };
    const struct
    {
        std::string folder;
        bool recursive;
        std::vector<std::string> names; // within the archive, as listed
    } rows[] = {
        {"", false, {"Data/"}},
        {"Data", false, {"Data/deep/", "Data/levels/", "Data/sfx/"}},
        {"data\\LEVELS", false, {"Data/levels/one.lvl", "Data/levels/two.lvl"}},
        {"Data/deep", false, {"Data/deep/er/"}},
        {"Data", true, {"Data/deep/er/est.bin", "Data/levels/one.lvl", "Data/levels/two.lvl", "Data/sfx/Boss.ogg"}},
        {"Data/dir", false, {}},
        {"Data/x", true, {}},
    };
    for (const Setting& setting : Settings)
        for (const bool index : {false, true})
        {
            for (const std::string& place : MountedPlaces())
                Unmount(place);
            WriteArchive("patch.zip", entries, index);
            setting.place();
            for (const auto& row : rows)
            {
                SCOPED_TRACE(setting.what + (index ? ", indexed" : ", scanned") + ": \"" + row.folder + "\"" +
                             (row.recursive ? ", recursive" : ""));
                std::vector<std::string> wanted;
                for (const std::string& name : row.names)
                    wanted.push_back(setting.prefix + name);
                const std::vector<std::string> listed = ListAssets(setting.prefix + row.folder, row.recursive);
                EXPECT_EQ(listed, wanted);
                for (const std::string& name : listed)
                    if (name.back() != '/')
                    {
                        EXPECT_TRUE(FindAsset(name).has_value()) << "listed, not found: " << name;
                    }
            }
        }
}

ProgramRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), ASSET_TOOL_PATH);
    return RunProgram(args);
}

// asset-tool why matches a backslash entry and suggests it spelled with
// slashes; check counts it served and reachable, with an index or without,
// and a folder entry ending in a backslash as a folder entry.
TEST_F(BackslashEntry, WhyAndCheckTellItAsALookupSeesIt)
{
    const std::vector<RawEntry> entries = {{"Data\\levels\\level_010.lvl", "level"},
                                           {"Data\\sfx\\Boss.ogg", "boss"},
                                           {"Data/other.txt", "other"},
                                           {"Data\\levels\\", ""}};
    WriteArchive("Data.zip", entries, false);
    WriteArchive("indexed.zip", entries, true);
    std::vector<RawEntry> twice = entries;
    twice.push_back({"DATA/LEVELS/LEVEL_010.LVL", "a later spelling"});
    WriteArchive("twice.zip", twice, false);
    const struct
    {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::string out; // a part of standard output
    } rows[] = {
        {"why, matched",
         {"why", "Data/levels/level_010.lvl"},
         0,
         "entry 0 \"Data\\\\levels\\\\level_010.lvl\" matched"},
        {"why, through the index",
         {"why", "Data/levels/level_010.lvl", "--archive", "indexed.zip"},
         0,
         "through its index: entry 0 \"Data\\\\levels\\\\level_010.lvl\" matched"},
        {"why, suggested with slashes",
         {"why", "Data/level_010.lvl"},
         1,
         "did you mean \"Data/levels/level_010.lvl\"?"},
        {"why, suggested with slashes, another case",
         {"why", "Data/boss.ogg"},
         1,
         "did you mean \"Data/sfx/Boss.ogg\"?"},
        {"why, suggested under a mount's prefix",
         {"why", "Game/Data/level_010.lvl", "--mount", "indexed.zip=Game"},
         1,
         "did you mean \"Game/Data/levels/level_010.lvl\"?"},
        {"check, served", {"check"}, 0, "3 entries: 3 served, 0 refused, 0 unreachable; 1 folder entry"},
        {"check, served through the index",
         {"check", "indexed.zip"},
         0,
         "3 entries: 3 served, 0 refused, 0 unreachable; 1 folder entry"},
        {"check, a later spelling",
         {"check", "twice.zip"},
         1,
         "entry 4 \"DATA/LEVELS/LEVEL_010.LVL\": warning: no lookup can reach it: entry 0 "
         "\"Data\\\\levels\\\\level_010.lvl\" has the same name"},
        {"ls, with slashes", {"ls", "Data/levels"}, 0, "\"Data/levels/level_010.lvl\": archive \"Data.zip\"\n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const ProgramRun run = Tool(row.args);
        SCOPED_TRACE("stdout:\n" + run.out + "stderr:\n" + run.err);
        EXPECT_EQ(run.status, row.status);
        EXPECT_NE(run.out.find(row.out), std::string::npos) << "wanted on stdout: " << row.out;
        EXPECT_EQ(run.out.find("did you mean \"Data\\\\"), std::string::npos) << "a suggestion no lookup matches";
    }
}
} // namespace
