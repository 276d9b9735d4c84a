#include "Commands.hpp"

#include "LookupReport.hpp"

#include <iostream>
#include <unordered_map>

const char* const CheckUsage = "asset-tool check [PATH]";
const char* const CheckHelp = "Reads every entry of the archive PATH (default Data.zip) as the game's loader\n"
                              "would once it found it, and prints a line for each entry it refuses, with the\n"
                              "reason, and a warning for each name no lookup can reach: 256 bytes or longer,\n"
                              "holding a backslash or \"/..\", or the same as an earlier name once ASCII\n"
                              "letters are folded (the earlier one wins). A last line sums up.\n"
                              "Exit status: 0 when every entry is served and reachable, 1 otherwise, 2 when\n"
                              "the archive cannot be read at all or for a wrong command line.\n";

namespace
{
std::string Entry(const EntryVerdict& entry)
{
    return "entry " + std::to_string(entry.index) + " " + QuotedName(entry.name);
}
} // namespace

int Check(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    bool options = true;
    for (const std::string& arg : args)
    {
        if (options && arg == "--")
            options = false;
        else if (options && arg.size() > 1 && arg[0] == '-')
            return UsageError("check", "no option " + arg, CheckUsage);
        else
            paths.push_back(arg);
    }
    if (paths.size() > 1)
        return UsageError("check", "one archive at a time", CheckUsage);
    const std::string path = paths.empty() ? "Data.zip" : paths[0];
    const ArchiveVerdict verdict = CheckArchive(path);
    if (verdict.archive != Refusal::None)
    {
        std::cout << QuotedName(path) << ": " << DescribeRefusal(verdict.archive) << '\n';
        return 2;
    }

    std::size_t refused = 0, unreachable = 0, overlapping = 0;
    std::unordered_map<std::string, const EntryVerdict*> first; // by folded name
    for (const EntryVerdict& entry : verdict.entries)
    {
        if (entry.overlaps)
        {
            ++overlapping;
            std::cout << Entry(entry) << ": warning: its data overlaps that of entry " << entry.overlapsIndex
                      << ", as only a zip bomb's does; not read\n";
        }
        else if (entry.refusal != Refusal::None)
        {
            ++refused;
            std::cout << Entry(entry) << ": refused: " << DescribeRefusal(entry.refusal, entry.detail) << '\n';
        }
        if (const char* why = UnreachableEntryName(entry.name))
        {
            ++unreachable;
            std::cout << Entry(entry) << ": warning: no lookup can reach its name: " << why << '\n';
            continue;
        }
        const auto [earlier, isFirst] = first.emplace(FoldedEntryName(entry.name), &entry);
        if (isFirst)
            continue;
        ++unreachable;
        std::cout << Entry(entry) << ": warning: no lookup can reach it: " << Entry(*earlier->second)
                  << " has the same name once letters are folded, and wins\n";
    }
    if (verdict.directoryEnd != Refusal::None)
        std::cout << "at entry " << verdict.entries.size() << ": " << DescribeRefusal(verdict.directoryEnd) << '\n';

    const std::size_t total = verdict.entries.size();
    std::cout << total << (total == 1 ? " entry: " : " entries: ") << total - refused - overlapping << " served, "
              << refused << " refused, " << unreachable << " unreachable";
    if (overlapping)
        std::cout << ", " << overlapping << " overlapping";
    std::cout << '\n';
    return refused == 0 && unreachable == 0 && overlapping == 0 && verdict.directoryEnd == Refusal::None ? 0 : 1;
}
