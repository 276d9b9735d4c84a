/*
 * Runs the `check` command: the arguments become a list of archives in search order, each is
 * examined and reported on its own, and several are then compared with each other. CheckOne prints
 * an archive's lines and returns its verdict with counts and the entries a lookup can reach.
 * PrintHidden matches those entries across archives, so it needs all the results in search order.
 * The exit status comes from the same results and not from what was printed, so a new kind of
 * problem has to be counted as well as reported.
 */
#include "Commands.hpp"

#include "LookupReport.hpp"
#include "SearchPathOptions.hpp"

#include <filesystem>
#include <iostream>
#include <unordered_map>

using namespace assetloader;

const char* const CheckUsage = "asset-tool check [PATH]...\n"
                               "       asset-tool check [--archive PATH] [--mount PATH[=PREFIX]]...";
// SEARCH_PATH_HELP has to be a string literal, since it is joined to its neighbours when compiled.
const char* const CheckHelp = "Reads every entry of the archive PATH (default Data.zip) as the game's loader\n"
                              "would once it found it, and prints a line for each entry it refuses, with the\n"
                              "reason, and a warning for each name no lookup can reach: 256 bytes or longer,\n"
                              "holding \"/..\" (a backslash counts as a slash), or the same as an earlier\n"
                              "name once ASCII letters are folded and backslashes made slashes (the earlier\n"
                              "one wins). An archive's lookup index is compared with its directory: one\n"
                              "that disagrees is reported. A last line sums up, each entry counted once:\n"
                              "served, refused, unreachable (whatever its data) or overlapping. Entries the\n"
                              "loader's default asset limits keep from a whole load are refused, with the\n"
                              "limit named. An entry packed in frames has each frame decoded alone and the\n"
                              "pieces checked against its CRC: a frame table that does not describe its data\n"
                              "is warned of (the entry is served, read as one stream).\n"
                              "\n"
                              "Several archives are checked in search order: the PATHs as given, or else the\n"
                              "archives mounted with --mount, then the one of --archive (mounted folders are\n"
                              "not checked). Each line then names its archive, and a line for each entry\n"
                              "that an entry of an earlier archive hides (the same name, letters folded and\n"
                              "each archive's prefix put before its names) shows what a patch replaces.\n"
                              "\n" SEARCH_PATH_HELP "\n"
                              "Exit status: 0 when every entry is served and reachable (hidden entries are\n"
                              "fine), 1 otherwise, 2 when an archive cannot be read at all or for a wrong\n"
                              "command line.\n";

namespace fs = std::filesystem;

namespace
{
// An archive to check, with the prefix its names are looked up under.
struct Target
{
    std::string path;
    // Put before each name as it stands, with no slash added; empty for a PATH and for the
    // --archive one.
    std::string prefix;
};

// One archive's verdict and what its lines counted.
struct Checked
{
    Target target;
    ArchiveVerdict verdict;
    // These point into this object's own `verdict`; a copy's pointers would still lead to the
    // entries of the object it was copied from.
    std::vector<const EntryVerdict*> reachable; // the first of each folded name, in directory order
    // No entry is in two of these, which lets the served count be found by subtracting them from
    // the total. An unreachable entry is not in the others even when its data is bad.
    std::size_t refused = 0, unreachable = 0, overlapping = 0;
    std::size_t folders = 0;     // folder entries: no lookup serves them, so they are counted apart
    // Not part of that subtraction: such an entry can be served, or be unreachable as well.
    std::size_t wrongFrames = 0; // entries served whose frame table does not describe their data
    std::size_t framed = 0;      // entries whose frames each decoded alone to their pieces

    bool Unreadable() const { return verdict.archive != Refusal::None; }
    // Decides between exit status 0 and 1. A stale index and folder entries do not count against
    // an archive, while a wrong frame table does although its entry is served.
    bool Clean() const
    {
        return refused == 0 && unreachable == 0 && overlapping == 0 && wrongFrames == 0 &&
               verdict.directoryEnd == Refusal::None && verdict.index != ArchiveVerdict::Index::Disagrees;
    }
};

// A folder entry ("Data/levels/", "Data\levels\"), as a lookup tells one:
// its name, up to its first NUL and folded, ends in '/'.
bool IsFolder(const EntryVerdict& entry)
{
    // Folding first lets one test for '/' cover backslashes too. The name can come out empty, when
    // it starts with a NUL, and back() must not be called then.
    const std::string name = FoldedEntryName(entry.name);
    return !name.empty() && name.back() == '/';
}

std::string Entry(const EntryVerdict& entry)
{
    return "entry " + std::to_string(entry.index) + " " + QuotedName(entry.name);
}

void PrintFolders(std::size_t folders)
{
    // Prints nothing for zero, so callers need no test of their own.
    if (folders)
        std::cout << "; " << folders << (folders == 1 ? " folder entry" : " folder entries");
}

// One archive's lines, each led by `lead` (empty when it is the only one).
Checked CheckOne(const Target& target, const std::string& lead)
{
    Checked checked{target, CheckArchive(target.path), {}};
    const ArchiveVerdict& verdict = checked.verdict;
    // The line names the archive itself, so it goes without `lead`. The counts stay at zero, and
    // the caller has to ask Unreadable() to tell this from an archive without problems.
    if (checked.Unreadable())
    {
        std::cout << QuotedName(target.path) << ": " << DescribeRefusal(verdict.archive) << '\n';
        return checked;
    }
    // Holds the entry that wins each name within this archive; PrintHidden does the same across
    // archives with a different rule for refused entries.
    std::unordered_map<std::string, const EntryVerdict*> first; // by folded name
    for (const EntryVerdict& entry : verdict.entries)
    {
        if (IsFolder(entry))
        {
            ++checked.folders;
            continue;
        }
        // Each entry is counted once: unreachable (whatever its data, no
        // lookup reads it), else overlapping, refused or served.
        if (entry.overlaps)
        {
            std::cout << lead << Entry(entry) << ": warning: its data overlaps that of entry " << entry.overlapsIndex
                      << ", as only a zip bomb's does; not read\n";
        }
        else if (entry.refusal != Refusal::None)
        {
            std::cout << lead << Entry(entry) << ": refused: " << DescribeRefusal(entry.refusal, entry.detail) << '\n';
        }
        else if (!entry.framesWrong.empty())
        {
            ++checked.wrongFrames;
            std::cout << lead << Entry(entry) << ": warning: " << entry.framesWrong
                      << "; it is read as one stream, as other readers read it\n";
        }
        // Separate from the chain above, so an entry with bad data and a bad name gets a line for
        // each but is counted only as unreachable. It also never claims a name in `first`.
        if (const char* why = UnreachableEntryName(entry.name))
        {
            ++checked.unreachable;
            std::cout << lead << Entry(entry) << ": warning: no lookup can reach its name: " << why << '\n';
            continue;
        }
        // Comes before the test for duplicates, so a later entry of the same name is included,
        // while one whose name no lookup can reach is not.
        checked.framed += entry.frames > 0;
        // emplace leaves an existing name alone, which is how the earlier entry wins. A refused
        // entry takes its name too: a later duplicate in the same archive is unreachable even if
        // its own data is good.
        const auto [earlier, isFirst] = first.emplace(FoldedEntryName(entry.name), &entry);
        if (isFirst)
        {
            checked.reachable.push_back(&entry);
            // The bools add 0 or 1. An overlapping entry is not counted as refused as well, in
            // step with the order of the messages above.
            checked.overlapping += entry.overlaps;
            checked.refused += !entry.overlaps && entry.refusal != Refusal::None;
            continue;
        }
        ++checked.unreachable;
        std::cout << lead << Entry(entry) << ": warning: no lookup can reach it: " << Entry(*earlier->second)
                  << " has the same name once letters are folded, and wins\n";
    }
    // The entries read before the directory broke off have been reported above and still count;
    // their number is also the index of the one that could not be read.
    if (verdict.directoryEnd != Refusal::None)
        std::cout << lead << "at entry " << verdict.entries.size() << ": " << DescribeRefusal(verdict.directoryEnd)
                  << '\n';
    if (verdict.index == ArchiveVerdict::Index::Stale)
        std::cout << lead
                  << "note: its lookup index was written before the archive last changed, and is not used: "
                     "lookups read the whole directory (pack it again to have one)\n";
    // The more specific case is tested first, because the branch after it takes any other
    // disagreement.
    if (verdict.index == ArchiveVerdict::Index::Disagrees && verdict.indexServesUnlisted)
        std::cout << lead
                  << "its lookup index disagrees with its central directory: it points at a central header the "
                     "directory does not list, and a lookup through the index serves an entry no other reader "
                     "lists\n";
    else if (verdict.index == ArchiveVerdict::Index::Disagrees)
        std::cout << lead
                  << "its lookup index disagrees with its central directory: a lookup through it can miss "
                     "an entry\n";
    // Folders are left out before anything is subtracted: 10 entries with 1 folder, 2 refused and
    // 1 unreachable give a total of 9 and 6 served.
    const std::size_t total = verdict.entries.size() - checked.folders;
    std::cout << lead << total << (total == 1 ? " entry: " : " entries: ")
              << total - checked.refused - checked.overlapping - checked.unreachable << " served, " << checked.refused
              << " refused, " << checked.unreachable << " unreachable";
    if (checked.overlapping)
        std::cout << ", " << checked.overlapping << " overlapping";
    PrintFolders(checked.folders);
    if (checked.framed)
        std::cout << "; " << checked.framed << " in frames, each frame decoded alone";
    std::cout << '\n';
    return checked;
}

std::string Where(const Checked& archive, const EntryVerdict& entry)
{
    std::string text = QuotedName(archive.target.path);
    // Two mounts of the same archive differ only in their prefix, so the prefix is shown when
    // there is one.
    if (!archive.target.prefix.empty())
        text += " at " + QuotedName(archive.target.prefix);
    return text + " " + Entry(entry);
}

// A line for each reachable entry that an earlier archive's entry of the same
// name hides; a refused entry hides nothing, as the lookup passes it over.
std::size_t PrintHidden(const std::vector<Checked>& archives)
{
    // Points into `archives`, which must not change while the map is in use.
    struct Winner
    {
        const Checked* archive;
        const EntryVerdict* entry;
    };
    std::unordered_map<std::string, Winner> winners; // by folded name, prefix and all
    std::size_t hidden = 0;
    for (const Checked& archive : archives)
        for (const EntryVerdict* entry : archive.reachable)
        {
            // The prefix is joined before folding, so `a.png` in an archive mounted at `mods/`
            // meets an earlier archive's own `Mods/A.png`.
            const std::string name = FoldedEntryName(archive.target.prefix + entry->name);
            if (const auto winner = winners.find(name); winner != winners.end())
            {
                // Counted and printed whether or not the hidden entry itself could be served.
                ++hidden;
                std::cout << Where(*winner->second.archive, *winner->second.entry) << " hides "
                          << Where(archive, *entry) << '\n';
                continue;
            }
            // With `a.png` refused in the first archive and good in the second and third, the
            // second takes the name and hides the third. Names appear once for each archive in
            // `reachable`, so an archive cannot hide its own entries.
            if (entry->refusal == Refusal::None)
                winners.emplace(name, Winner{&archive, entry});
        }
    return hidden;
}

// Adds up the archives by the same rule as CheckOne, so the totals match the lines before it.
// Hidden entries are still counted as served or refused, not taken off. An archive that could not
// be read is included in the number of archives.
void PrintSum(const std::vector<Checked>& archives, std::size_t hidden)
{
    std::size_t total = 0, refused = 0, unreachable = 0, overlapping = 0, folders = 0;
    for (const Checked& archive : archives)
    {
        total += archive.verdict.entries.size() - archive.folders;
        folders += archive.folders;
        refused += archive.refused;
        unreachable += archive.unreachable;
        overlapping += archive.overlapping;
    }
    std::cout << archives.size() << " archives, " << total << (total == 1 ? " entry: " : " entries: ")
              << total - refused - overlapping - unreachable << " served, " << refused << " refused, " << unreachable
              << " unreachable";
    if (overlapping)
        std::cout << ", " << overlapping << " overlapping";
    std::cout << "; " << hidden << " of them hidden by an earlier archive";
    PrintFolders(folders);
    std::cout << '\n';
}

// The mounted archives in search order, then the one of --archive.
std::vector<Target> SearchPathTargets(const SearchPathOptions& searchPath)
{
    std::vector<Target> targets;
    for (const MountOption& mount : searchPath.mounts)
    {
        std::error_code error;
        // The error code keeps this from throwing. A path that is missing or cannot be examined is
        // not taken for a folder, so it stays in the list and is checked like an archive.
        if (!fs::is_directory(mount.path, error))
            targets.push_back({mount.path, MountPrefix(mount)});
    }
    // Added whatever was mounted, so the list is never empty and this archive is the last to be
    // searched.
    targets.push_back({searchPath.archive, ""});
    return targets;
}

// What is wrong with the command line, or empty when nothing is.
std::string ParseOptions(const std::vector<std::string>& args, std::vector<std::string>& paths,
                         SearchPathOptions& searchPath)
{
    // Cleared by `--`, after which each argument is a PATH even if it starts with '-'. A single
    // `-` is too short for the unknown-option test.
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string problem;
        if (options && args[i] == "--")
            options = false;
        else if (options && TakeSearchPathOption(args, i, searchPath, problem))
        {
            if (!problem.empty())
                return problem;
        }
        else if (options && args[i].size() > 1 && args[i][0] == '-')
            return "no option " + args[i];
        else
            paths.push_back(args[i]);
    }
    // Tested after the loop, so the order of the arguments does not matter. The archive has a
    // value even when none was named, hence the separate archiveGiven.
    if (!paths.empty() && (!searchPath.mounts.empty() || searchPath.archiveGiven))
    {
        const bool mounts = !searchPath.mounts.empty();
        const std::string given = mounts && searchPath.archiveGiven ? "--mount and --archive"
                                  : mounts                          ? "--mount"
                                                                    : "--archive";
        return "the PATH " + QuotedName(paths.front()) + " conflicts with " + given +
               ": check takes archives as PATHs or with --mount and --archive, not both";
    }
    return {};
}
} // namespace

int Check(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    SearchPathOptions searchPath;
    if (const std::string problem = ParseOptions(args, paths, searchPath); !problem.empty())
        return UsageError("check", problem, CheckUsage);
    // Done before any archive is opened, and for plain PATHs as well; a failure ends the command
    // as an unreadable archive would.
    if (!ApplySearchPath("check", searchPath))
        return 2;
    std::vector<Target> targets;
    for (const std::string& path : paths)
        targets.push_back({path, ""});
    // Without PATHs the search path decides, which with no options at all leaves just the
    // --archive default.
    if (targets.empty())
        targets = SearchPathTargets(searchPath);

    std::vector<Checked> archives;
    // A single archive needs no name before its lines.
    for (const Target& target : targets)
        archives.push_back(CheckOne(target, targets.size() > 1 ? QuotedName(target.path) + ": " : ""));
    // PrintHidden runs first, as an argument, so its lines stand above the sum that quotes their
    // number.
    if (archives.size() > 1)
        PrintSum(archives, PrintHidden(archives));

    bool unreadable = false, clean = true;
    for (const Checked& archive : archives)
    {
        unreadable = unreadable || archive.Unreadable();
        clean = clean && archive.Clean();
    }
    // Unreadable is asked first: such an archive has no problems counted and could pass for clean.
    // One of them gives 2 even when the others are fine.
    return unreadable ? 2 : clean ? 0 : 1;
}
