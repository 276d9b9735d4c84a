// Names as a mod unzipped from a Windows archive leaves them: a mounted folder
// serves, refuses and lists what the same files packed by asset-tool pack do,
// but for one rule: a lookup spelled exactly as a later spelling gets it loose.
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
const std::string AssetTool = ASSET_TOOL_PATH;

// What a lookup of one name gives: the bytes from each side, and, where a row
// says, why the mounted folder did not serve it.
struct NameLookup
{
    std::string name;
    std::optional<std::string> loose;     // the folder's bytes; null: none served
    std::optional<std::string> packed;    // the archive's
    Refusal looseRefusal = Refusal::None; // checked when not None
};

// What ListAssets gives, the same loose and packed.
struct NameListing
{
    std::string folder;
    bool recursive;
    std::vector<std::string> names;
};

struct NameRow
{
    const char* what;
    // Below the row's folder: "mod/..." files (a path ending in '/' is a
    // folder), packed from mod/Data; then `make` (links), which returns why
    // the system cannot, to skip the row.
    std::vector<std::pair<std::string, std::string>> files;
    std::function<std::string()> make;
    bool caseSensitive; // needs a file system that tells Case.png from case.png
    bool packable;      // pack takes the folder; else it refuses it, and only the folder is looked at
    std::vector<NameLookup> lookups;
    std::vector<NameListing> listings;
    std::vector<std::string> whyServed; // asset-tool why serves it loose and packed, naming `whyFound`
    std::string whyFound;
};

// Makes a symbolic link, or says why the system would not.
std::string Link(const fs::path& target, const fs::path& link)
{
    std::error_code error;
    fs::create_symlink(target, link, error);
    return error ? error.message() : std::string();
}

// The bytes OpenFile serves, or null.
std::optional<std::string> Served(const std::string& name)
{
    std::size_t size = 0;
    const std::unique_ptr<char[]> bytes(OpenFile(name, size));
    if (!bytes)
        return std::nullopt;
    return std::string(bytes.get(), size);
}

// The lookups and listings of `row` with `place` mounted alone.
void ExpectSide(const NameRow& row, const std::string& place, bool loose)
{
    SCOPED_TRACE(loose ? "loose: " + place : "packed: " + place);
    ASSERT_TRUE(Mount(place));
    for (const NameLookup& lookup : row.lookups)
    {
        SCOPED_TRACE("lookup " + QuotedName(lookup.name));
        EXPECT_EQ(Served(lookup.name), loose ? lookup.loose : lookup.packed);
        if (loose && lookup.looseRefusal != Refusal::None)
        {
            const LookupReport report = ExplainLookup(lookup.name);
            for (const PlaceReport& tried : report.places)
            {
                if (tried.path == place)
                {
                    EXPECT_EQ(tried.refusal, lookup.looseRefusal) << ToText(report);
                }
            }
        }
    }
    for (const NameListing& listing : row.listings)
        EXPECT_EQ(ListAssets(listing.folder, listing.recursive), listing.names)
            << "listing " << QuotedName(listing.folder) << (listing.recursive ? ", recursive" : "");
    // Every name listed is served, from this place as the place spells it
    // (or from the working directory, when searched: its own files).
    for (const std::string& name : ListAssets("", true))
    {
        const std::optional<AssetInfo> info = FindAsset(name);
        if (!info || (info->place != place && info->place != "."))
        {
            ADD_FAILURE() << "listed but not served from " << place << ": " << QuotedName(name);
            continue;
        }
        if (info->place == place)
        {
            EXPECT_EQ(info->name, name) << "listed otherwise than the lookup finds it";
        }
    }
    ASSERT_TRUE(Unmount(place));
}

void ExpectWhy(const NameRow& row, const std::string& place)
{
    for (const std::string& name : row.whyServed)
    {
        const ProgramRun run = RunProgram({AssetTool, "why", name, "--mount", place, "--no-working-directory"});
        EXPECT_EQ(run.status, 0) << place << ": " << run.out << run.err;
        EXPECT_NE(run.out.find(QuotedName(row.whyFound)), std::string::npos) << place << ": " << run.out;
    }
}

// Whether the file system here tells names apart by letter case.
bool CaseSensitive()
{
    WriteFile("probe/a", "a");
    const bool sensitive = !fs::exists("probe/A");
    fs::remove_all("probe");
    return sensitive;
}

const std::string Long255 = "Data/" + std::string(200, 'd') + "/" + std::string(49, 'n'); // 255 bytes
const std::string Long256 = Long255 + "n";

class FolderNamesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ArchivePath = "Data.zip"; // none: only the mounted place serves
        SetNotFoundHandler([](const std::string&) {});
    }
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        SetWorkingDirectorySearched(true);
        SetNotFoundHandler({});
    }

    ScratchDir scratch;
};
} // namespace

TEST_F(FolderNamesTest, AFolderServesWhatTheSameFilesPackedServe)
{
    const bool caseSensitive = CaseSensitive();
    // clang-format off
    const NameRow rows[] = {
        {"case-split folders: each searched, each listed",
         {{"mod/Data/levels/level_001.lvl", "1 levels"},
          {"mod/Data/LEVELS/Level_004.LVL", "4 LEVELS"},
          {"mod/Data/Levels/level_007.lvl", "7 Levels"},
          {"mod/Data/Levels/level_001.lvl", "1 Levels"}},
         {}, true, true,
         {{"Data/levels/level_004.lvl", "4 LEVELS", "4 LEVELS"},
          {"data/levels/LEVEL_007.LVL", "7 Levels", "7 Levels"},
          {"DATA/LEVELS/LEVEL_001.LVL", "1 Levels", "1 Levels"},
          // Spelled exactly as the later one: loose it is served.
          {"Data/levels/level_001.lvl", "1 levels", "1 Levels"},
          {"Data/levels/level_002.lvl", std::nullopt, std::nullopt, Refusal::NoSuchFile}},
         {{"Data/levels", false, {"Data/LEVELS/Level_004.LVL", "Data/Levels/level_001.lvl", "Data/Levels/level_007.lvl"}},
          {"DATA/LEVELS", true, {"Data/LEVELS/Level_004.LVL", "Data/Levels/level_001.lvl", "Data/Levels/level_007.lvl"}},
          {"Data", false, {"Data/LEVELS/"}}},
         {"Data/levels/level_004.lvl"}, "Data/LEVELS/Level_004.LVL"},

        {"\".\" and empty segments: refused loose as packed",
         {{"mod/Data/x.png", "x"}, {"mod/Data/sub/y.png", "y"}},
         {}, false, true,
         {{"Data/x.png", "x", "x"},
          {"Data/./x.png", std::nullopt, std::nullopt, Refusal::DotSegment},
          {"./Data/x.png", std::nullopt, std::nullopt, Refusal::DotSegment},
          {"Data/.", std::nullopt, std::nullopt, Refusal::DotSegment},
          {"Data//x.png", std::nullopt, std::nullopt, Refusal::EmptySegment},
          {"Data\\\\x.png", std::nullopt, std::nullopt, Refusal::EmptySegment},
          {"Data/sub//y.png", std::nullopt, std::nullopt, Refusal::EmptySegment}},
         // A listing through a "." segment: the walk must not take "." for a name.
         {{"./Data", false, {}}, {"Data//", true, {}}, {"Data/./sub", false, {}}, {"Data/sub", false, {"Data/sub/y.png"}}},
         {}, ""},
#ifndef _WIN32 // paths longer than Windows' 260 characters
        {"a name of 256 bytes: refused loose as packed",
         {{"mod/" + Long255, "255 bytes"}, {"mod/" + Long256, "256 bytes: pack refuses it"}},
         {}, false, false,
         {{Long255, "255 bytes", std::nullopt},
          {Long256, std::nullopt, std::nullopt, Refusal::NameTooLong}},
         {{"Data/" + std::string(200, 'd'), false, {Long255}}},
         {}, ""},
        {"a name of 255 bytes: served loose as packed",
         {{"mod/" + Long255, "255 bytes"}},
         {}, false, true,
         {{Long255, "255 bytes", "255 bytes"}},
         {{"Data/" + std::string(200, 'd'), false, {Long255}}},
         {}, ""},
#endif

        {"a directory with the asset's spelling",
         {{"mod/Data/dir.png/inner.txt", "inner"}, {"mod/Data/DIR.PNG", "file"}},
         {}, true, true,
         {{"Data/dir.png", "file", "file"},
          {"Data/DIR.PNG", "file", "file"},
          {"Data/dir.png/inner.txt", "inner", "inner"}},
         {{"Data", false, {"Data/DIR.PNG", "Data/dir.png/"}}},
         {"Data/dir.png"}, "Data/DIR.PNG"},

        {"a case collision",
         {{"mod/Data/Case.PNG", "upper"}, {"mod/Data/case.png", "lower"}},
         {}, true, true,
         {{"Data/Case.PNG", "upper", "upper"},
          {"DATA/CASE.PNG", "upper", "upper"},
          {"Data/case.png", "lower", "upper"}},
         {{"Data", false, {"Data/Case.PNG"}}},
         {"data/CASE.png"}, "Data/Case.PNG"},

        // Created in reverse byte order, and again in byte order: the least is
        // taken whatever order the folder lists them in.
        {"seven spellings of one name",
         {{"mod/Data/r/caT", "caT"}, {"mod/Data/r/cAt", "cAt"}, {"mod/Data/r/cAT", "cAT"}, {"mod/Data/r/Cat", "Cat"},
          {"mod/Data/r/CaT", "CaT"}, {"mod/Data/r/CAt", "CAt"}, {"mod/Data/r/CAT", "CAT"},
          {"mod/Data/f/CAT", "CAT"}, {"mod/Data/f/CAt", "CAt"}, {"mod/Data/f/CaT", "CaT"}, {"mod/Data/f/Cat", "Cat"},
          {"mod/Data/f/cAT", "cAT"}, {"mod/Data/f/cAt", "cAt"}, {"mod/Data/f/caT", "caT"}},
         {}, true, true,
         {{"Data/r/cat", "CAT", "CAT"}, {"Data/f/cat", "CAT", "CAT"}, {"Data/r/Cat", "Cat", "CAT"}},
         {{"Data/r", false, {"Data/r/CAT"}}, {"Data/f", false, {"Data/f/CAT"}}},
         {}, ""},

        {"two links to one folder: both listed",
         {{"mod/Data/shared/x.txt", "x"}},
         [] {
             const std::string one = Link("shared", "mod/Data/one");
             return one.empty() ? Link("shared", "mod/Data/two") : one;
         },
         false, true,
         {{"Data/one/x.txt", "x", "x"}, {"Data/two/x.txt", "x", "x"}},
         {{"Data", true, {"Data/one/x.txt", "Data/shared/x.txt", "Data/two/x.txt"}}},
         {}, ""},

        {"a link into a sibling folder whose name the folder's begins",
         {{"mod/Data/real.txt", "real"}, {"mod-x/secret.txt", "secret"}},
         [] { return Link("../../mod-x", "mod/Data/away"); },
         false, false,
         {{"Data/real.txt", "real", std::nullopt},
          {"Data/away/secret.txt", std::nullopt, std::nullopt, Refusal::LinkLeavesFolder}},
         {{"Data", true, {"Data/real.txt"}}, {"Data/away", true, {}}},
         {}, ""},

        {"a link to a sibling mod, beside a folder that folds like it",
         {{"mod/Data/Sibling/y.txt", "y"}, {"casemod/x.txt", "outside"}, {"casemod/Data/z.txt", "outside"}},
         [] { return Link("../../casemod", "mod/Data/sibling"); },
         true, false,
         // Spelled as the link, refused, whatever lies outside; spelled
         // otherwise, the walk never looks beyond the link.
         {{"Data/sibling/y.txt", std::nullopt, std::nullopt, Refusal::LinkLeavesFolder},
          {"Data/sibling/x.txt", std::nullopt, std::nullopt, Refusal::LinkLeavesFolder},
          {"DATA/SIBLING/Y.TXT", "y", std::nullopt},
          {"data/sibling/x.txt", std::nullopt, std::nullopt, Refusal::NoSuchFile},
          {"data/sibling/missing.txt", std::nullopt, std::nullopt, Refusal::NoSuchFile}},
         {{"Data", true, {"Data/Sibling/y.txt"}},
          {"Data/sibling", true, {"Data/Sibling/y.txt"}},
          {"Data/sibling/Data", true, {}}},
         {}, ""},
    };
    // clang-format on
    int number = 0;
    for (const NameRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        const fs::path folder = scratch.Path() / ("row" + std::to_string(number++));
        fs::create_directories(folder);
        fs::current_path(folder);
        if (row.caseSensitive && !caseSensitive)
            continue;
        for (const auto& [path, content] : row.files)
            if (path.back() == '/')
                fs::create_directories(path);
            else
                WriteFile(path, content);
        if (row.make)
            if (const std::string why = row.make(); !why.empty())
            {
                std::cerr << "row skipped: " << row.what << ": " << why << '\n';
                continue;
            }
        const ProgramRun pack = RunProgram({AssetTool, "pack", "mod/Data", "-o", "packed.zip"});
        // The archive cannot hold what pack refuses, and serves none of it.
        EXPECT_EQ(pack.status, row.packable ? 0 : 2) << pack.err;
        const bool packed = row.packable && pack.status == 0;
        for (const bool workingDirectory : {true, false})
        {
            SCOPED_TRACE(workingDirectory ? "working directory searched" : "working directory left out");
            SetWorkingDirectorySearched(workingDirectory);
            ExpectSide(row, "mod", true);
            if (packed)
                ExpectSide(row, "packed.zip", false);
        }
        ExpectWhy(row, "mod");
        if (packed)
            ExpectWhy(row, "packed.zip");
    }
}

// pack writes both names of a case collision, the one a folder's lookup
// prefers first, and says which one a lookup finds.
TEST_F(FolderNamesTest, PackWarnsOfACaseCollisionAndWritesItInTheFoldersOrder)
{
    if (!CaseSensitive())
        GTEST_SKIP() << "the file system here folds letter case";
    WriteFile("Data/music.OGG", "lower first");
    WriteFile("Data/Music.ogg", "upper first");
    const ProgramRun pack = RunProgram({AssetTool, "pack", "Data", "-o", "Data.zip", "--verify"});
    EXPECT_EQ(pack.status, 0) << pack.err;
    ASSERT_EQ(Lines(pack.err).size(), 1u) << pack.err;
    EXPECT_NE(pack.err.find("warning: Data/music.OGG: its name differs from Data/Music.ogg's only in letter case"),
              std::string::npos)
        << pack.err;
    SetWorkingDirectorySearched(false);
    EXPECT_EQ(FindAsset("data/music.ogg")->name, "Data/Music.ogg");
    EXPECT_EQ(FindAsset("Data/music.OGG")->name, "Data/Music.ogg");
    EXPECT_EQ(ListAssets("Data"), std::vector<std::string>{"Data/Music.ogg"});
}

// Spellings that are links back to their own folder make every path of them
// one folder: a miss through forty levels of two such spellings reads each
// level a few times, not two to the fortieth.
TEST_F(FolderNamesTest, LinksBackToTheirFolderCostNoMoreThanTheFolder)
{
    if (!CaseSensitive())
        GTEST_SKIP() << "the file system here folds letter case";
    WriteFile("mod/found.txt", "found");
    for (const char* spelling : {"mod/a", "mod/A"})
        if (const std::string why = Link(".", spelling); !why.empty())
            GTEST_SKIP() << "no symbolic links here: " << why;
    ASSERT_TRUE(Mount("mod"));
    SetWorkingDirectorySearched(false);
    std::string levels;
    for (int level = 0; level < 40; ++level)
        levels += level % 2 ? "A/" : "a/";
    EXPECT_EQ(Served(levels + "missing.txt"), std::nullopt);
    EXPECT_EQ(Served(levels + "FOUND.TXT"), "found");
    EXPECT_EQ(ListAssets(levels + "x"), std::vector<std::string>{});
}
