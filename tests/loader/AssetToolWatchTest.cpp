// asset-tool watch, run as a user runs it: left running while the test edits
// what it watches, then interrupted as Ctrl-C does.
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Tests the asset-tool watch command in a process of its own, with command lines that end at once
// and with a watch left running while files change under it. ExpectLines drives a live watch: it
// waits for the ready message on standard error, makes one edit at a time, waits for that edit's
// lines, then interrupts the tool and compares the whole output. Each edit starts from the files
// that the ones before it left, so the order of the rows matters.
ProgramRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), ASSET_TOOL_PATH);
    return RunProgram(args);
}

bool Holds(const std::string& text, const std::string& part)
{
    // An empty part is found in any text, so a row that leaves one stream's text empty makes no
    // demand on that stream.
    return text.find(part) != std::string::npos;
}

struct CommandRow
{
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string out; // a part of standard output
    std::string err = {};
};

TEST(AssetToolWatch, RefusesAWrongCommandLine)
{
    const ScratchDir scratch;
    // Each row must make the tool end by itself, since Tool needs an exit status and a watch that
    // started would run on until interrupted.
    const CommandRow rows[] = {
        {"help", {"watch", "--help"}, 0, "usage: asset-tool watch NAME..."},
        {"nothing to watch", {"watch"}, 2, "", "no NAME or --all FOLDER given"},
        {"--all without a folder", {"watch", "--all"}, 2, "", "--all needs a folder"},
        {"--mount without a path", {"watch", "a", "--mount"}, 2, "", "--mount needs a path"},
        {"a place that cannot be mounted", {"watch", "a", "--mount", "none"}, 2, "", "cannot mount \"none\""},
        {"an unknown option", {"watch", "a", "--bogus"}, 2, "", "no option --bogus"},
        {"listed in the overview", {"--help"}, 0, "  watch   "},
    };
    for (const CommandRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        const ProgramRun run = Tool(row.args);
        SCOPED_TRACE("stdout:\n" + run.out + "stderr:\n" + run.err);
        EXPECT_EQ(run.status, row.status);
        EXPECT_TRUE(Holds(run.out, row.out)) << "wanted on stdout: " << row.out;
        EXPECT_TRUE(Holds(run.err, row.err)) << "wanted on stderr: " << row.err;
    }
}

#ifndef _WIN32
void WriteArchive(const fs::path& path, std::vector<RawEntry> entries)
{
    RawArchive archive;
    archive.entries = std::move(entries);
    WriteFile(path, BuildZip(archive));
}

// Written beside `path` and renamed over it, as an editor saves and a patch
// is replaced.
void RenameOver(const fs::path& path, const std::string& bytes)
{
    // The new file sits in the same folder so that the rename stays within one file system, where
    // POSIX replaces the old file in one step: a reader finds the old bytes or the new ones, not a
    // part.
    const fs::path beside = path.string() + ".new";
    WriteFile(beside, bytes);
    fs::rename(beside, path);
}

// Waits, generously, until `done` holds; false when it never did.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tried before the clock, so one that already holds returns at once, and it
    // is tried once more after the last sleep.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct EditRow
{
    std::string what;
    std::function<void()> edit;
    std::vector<std::string> lines; // printed for it, in order
};

// Starts `args`, makes each row's edit once the lines before it are printed,
// and checks every line printed, in order, and exit status 0 on SIGINT.
void ExpectLines(const std::vector<std::string>& args, const std::string& watching, const std::vector<EditRow>& rows)
{
    std::vector<std::string> command = {ASSET_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    BackgroundProgram tool(command);
    // An edit made before the ready message could count as part of the starting state and print
    // nothing. ASSERT_TRUE leaves the function here, so no edit is made without it.
    ASSERT_TRUE(WaitUntil([&tool] { return Holds(tool.Err(), "Ctrl-C to stop"); })) << tool.Err();
    EXPECT_TRUE(Holds(tool.Err(), watching)) << tool.Err();

    std::vector<std::string> expected;
    for (const EditRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        row.edit();
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
        // Only the number of lines is awaited, so a wrong line does not cost the full 20 seconds.
        // The count covers all rows so far: in the test with three named files the sixth row adds
        // two lines and waits for 7.
        const bool printed = WaitUntil([&] { return Lines(tool.Out()).size() >= expected.size(); });
        EXPECT_TRUE(printed) << "stdout so far:\n" << tool.Out();
        // Later edits would wait in vain as well, so the loop stops, but the tool is still
        // interrupted and its output compared.
        if (!printed)
            break;
    }
    const ProgramRun run = tool.Interrupt();
    SCOPED_TRACE("stdout:\n" + run.out + "stderr:\n" + run.err);
    EXPECT_EQ(run.status, 0);
    // Equality of the whole list also catches a line too many, which the wait above lets through.
    EXPECT_EQ(Lines(run.out), expected);
}

TEST(AssetToolWatch, PrintsEachChangeOfWhereANameIsServedFrom)
{
    const ScratchDir scratch;
    WriteArchive("Data.zip", {{"Data/x.png", "base x"}, {"Data/y.png", "base y"}});
    // The folder must be there for the mount to succeed, yet stays empty, so both archived names
    // start out served from Data.zip.
    fs::create_directories("mods/cool");
    const std::vector<EditRow> rows = {
        {"a mod file shadows the archive's entry",
         [] { WriteFile("mods/cool/Data/x.png", "mod x"); },
         {"Data/x.png: now from mods/cool (was Data.zip)"}},
        {"the mod file written with other bytes",
         [] { WriteFile("mods/cool/Data/x.png", "mod x, longer"); },
         {"Data/x.png: changed in mods/cool"}},
        {"the mod file replaced by a rename, as an editor saves",
         [] { RenameOver("mods/cool/Data/x.png", "mod x, saved"); },
         {"Data/x.png: changed in mods/cool"}},
        {"the mod file deleted",
         [] { fs::remove("mods/cool/Data/x.png"); },
         {"Data/x.png: now from Data.zip (was mods/cool)"}},
        {"a file made in the working directory",
         [] { WriteFile("Data/new.png", "new"); },
         {"Data/new.png: now from disk (was missing)"}},
        {"Data.zip renamed over: x rewritten, y left out",
         [] {
             // The mod's copy of x is gone by now, so the archive serves x again and its new bytes
             // show. One rename thus changes two names and prints two lines.
             RawArchive archive;
             archive.entries = {{"Data/x.png", "base x, patched"}};
             RenameOver("Data.zip", BuildZip(archive));
         },
         {"Data/x.png: changed in Data.zip", "Data/y.png: now missing (was Data.zip)"}},
        {"the missing name made in the mod folder in another letter case",
         [] { WriteFile("mods/cool/DATA/Y.PNG", "mod y"); },
         {"Data/y.png: now from mods/cool (was missing)"}},
    };
    ExpectLines({"watch", "Data/x.png", "Data/y.png", "Data/new.png", "--mount", "mods/cool"}, "watching 3 names",
                rows);
}

TEST(AssetToolWatch, AllWatchesEveryNameBelowAFolderAndThoseThatAppear)
{
    const ScratchDir scratch;
    // Other/b.png lies outside the watched folder, so the count at the start is 2: Data/a.png from
    // the archive and Data/levels/one.lvl from the mod.
    WriteArchive("Data.zip", {{"Data/a.png", "base a"}, {"Other/b.png", "not below Data"}});
    WriteFile("mods/cool/Data/levels/one.lvl", "one");
    const std::vector<EditRow> rows = {
        {"a new file below the folder",
         [] { WriteFile("mods/cool/Data/levels/deep/two.lvl", "two"); },
         {"Data/levels/deep/two.lvl: now from mods/cool (was missing)"}},
        {"the archive's name shadowed by the mod",
         [] { WriteFile("mods/cool/Data/a.png", "mod a"); },
         {"Data/a.png: now from mods/cool (was Data.zip)"}},
        {"a mod file deleted",
         [] { fs::remove("mods/cool/Data/levels/one.lvl"); },
         {"Data/levels/one.lvl: now missing (was mods/cool)"}},
        {"a name outside the folder changes unseen, then one inside",
         [] {
             // Silence cannot be waited for, so the unseen edit comes first and the second one
             // gives the row its line. A line for Other/b.png would break the final comparison.
             WriteFile("mods/cool/Other/b.png", "mod b");
             WriteFile("mods/cool/Data/levels/deep/two.lvl", "two, longer");
         },
         {"Data/levels/deep/two.lvl: changed in mods/cool"}},
    };
    ExpectLines({"watch", "--all", "Data", "--mount", "mods/cool"}, "watching 2 names", rows);
}

TEST(AssetToolWatch, InterruptedAtOnceExitsCleanly)
{
    const ScratchDir scratch;
    BackgroundProgram tool({ASSET_TOOL_PATH, "watch", "Data/none.png"});
    ASSERT_TRUE(WaitUntil([&tool] { return Holds(tool.Err(), "Ctrl-C to stop"); })) << tool.Err();
    const ProgramRun run = tool.Interrupt();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so the interrupt itself must add no message.
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{"watching 1 name; Ctrl-C to stop"});
}
#endif
} // namespace
