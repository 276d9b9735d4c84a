#include "Commands.hpp"

#include "AssetWatcher.hpp"
#include "Interrupt.hpp"
#include "LookupReport.hpp"
#include "SearchPath.hpp"
#include "SearchPathOptions.hpp"

#include <chrono>
#include <iostream>
#include <map>
#include <optional>

using namespace assetloader;

const char* const WatchUsage = "asset-tool watch NAME... [--all FOLDER]... [--archive PATH] [--mount PATH[=PREFIX]]...";
const char* const WatchHelp = "Watches each NAME as the game's loader looks it up, from the current\n"
                              "directory, and prints a line each time a lookup would serve it otherwise,\n"
                              "until Ctrl-C:\n"
                              "  NAME: now from PLACE (was PLACE)   another place serves it\n"
                              "  NAME: now from PLACE (was missing) a place serves it, none did\n"
                              "  NAME: now missing (was PLACE)      no place serves it any more\n"
                              "  NAME: changed in PLACE             the same place, other bytes (or a file\n"
                              "                                     only touched: its time changed)\n"
                              "PLACE is the path as mounted, the archive's path, or \"disk\" for the current\n"
                              "directory. A line on standard error says how many names are watched once\n"
                              "the watch has begun.\n"
                              "\n"
                              "  --all FOLDER           also every name below FOLDER in any place, as\n"
                              "                         asset-tool ls -r lists them, listed again every\n"
                              "                         half second for the names that appear\n" SEARCH_PATH_HELP "\n"
                              "Exit status: 0 when interrupted, 2 for a wrong command line.\n";

namespace
{
// How often the watcher is asked, and how often --all's folders are listed
// again for new names.
constexpr int PollMilliseconds = 20;
constexpr auto ListEvery = std::chrono::milliseconds(500);

struct WatchOptions
{
    std::vector<std::string> names;
    std::vector<std::string> folders; // --all
    SearchPathOptions searchPath;
};

// What is wrong with the command line, or empty when nothing is.
std::string ParseOptions(const std::vector<std::string>& args, WatchOptions& watch)
{
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        std::string problem;
        if (options && arg == "--")
            options = false;
        else if (options && TakeSearchPathOption(args, i, watch.searchPath, problem))
        {
            if (!problem.empty())
                return problem;
        }
        else if (options && arg == "--all")
        {
            if (i + 1 == args.size())
                return "--all needs a folder";
            watch.folders.push_back(args[++i]);
        }
        else if (options && arg.size() > 1 && arg[0] == '-')
            return "no option " + arg;
        else
            watch.names.push_back(arg);
    }
    if (watch.names.empty() && watch.folders.empty())
        return "no NAME or --all FOLDER given";
    return {};
}

// The text as it is when it needs no escaping, else quoted (QuotedName's
// rule), so that a name cannot reach the terminal raw.
std::string Shown(const std::string& text)
{
    const std::string quoted = QuotedName(text);
    return quoted == '"' + text + '"' ? text : quoted;
}

std::string PlaceOf(const AssetInfo& info)
{
    return info.place == "." ? "disk" : Shown(info.place);
}

// The line for a name whose answer went from `was` to `now`; empty when both
// are missing (a half-written archive seen, then read again: nothing to say).
std::string ChangeLine(const std::string& name, const std::optional<AssetInfo>& was,
                       const std::optional<AssetInfo>& now)
{
    const std::string head = Shown(name) + ": ";
    if (!was && !now)
        return {};
    if (!now)
        return head + "now missing (was " + PlaceOf(*was) + ")";
    if (!was)
        return head + "now from " + PlaceOf(*now) + " (was missing)";
    if (was->place == now->place)
        return head + "changed in " + PlaceOf(*now);
    return head + "now from " + PlaceOf(*now) + " (was " + PlaceOf(*was) + ")";
}

// The watched names and the answer each was last printed with.
class Watched
{
public:
    // Starts watching `name`; false when it is watched already.
    bool Add(const std::string& name)
    {
        if (m_answers.count(name))
            return false;
        m_watcher.Watch(name);
        m_answers[name] = FindAsset(name);
        return true;
    }

    // A line for each name whose answer changed, and the answer it now has.
    void PrintChanges()
    {
        for (const std::string& name : m_watcher.Changed())
        {
            std::optional<AssetInfo> now = FindAsset(name);
            const std::string line = ChangeLine(name, m_answers[name], now);
            m_answers[name] = std::move(now);
            if (!line.empty())
                std::cout << line << std::endl;
        }
    }

    std::size_t Count() const { return m_answers.size(); }

private:
    AssetWatcher m_watcher;
    std::map<std::string, std::optional<AssetInfo>> m_answers;
};

// Watches what `folders` hold now that is not watched yet. A name found
// after the first listing is printed as having appeared.
void AddListed(Watched& watched, const std::vector<std::string>& folders, bool first)
{
    for (const std::string& folder : folders)
    {
        for (const std::string& name : ListAssets(folder, true))
        {
            if (!watched.Add(name) || first)
                continue;
            const std::string line = ChangeLine(name, std::nullopt, FindAsset(name));
            if (!line.empty())
                std::cout << line << std::endl;
        }
    }
}
} // namespace

int Watch(const std::vector<std::string>& args)
{
    WatchOptions watch;
    if (const std::string problem = ParseOptions(args, watch); !problem.empty())
        return UsageError("watch", problem, WatchUsage);
    if (!ApplySearchPath("watch", watch.searchPath))
        return 2;

    // Taken before the watch begins, so that Ctrl-C from the first line on
    // ends it cleanly.
    InterruptWatch interrupt;
    Watched watched;
    for (const std::string& name : watch.names)
        watched.Add(name);
    AddListed(watched, watch.folders, true);
    std::cerr << "watching " << watched.Count() << (watched.Count() == 1 ? " name" : " names") << "; Ctrl-C to stop"
              << std::endl;

    auto listed = std::chrono::steady_clock::now();
    while (!interrupt.Wait(PollMilliseconds))
    {
        watched.PrintChanges();
        if (watch.folders.empty() || std::chrono::steady_clock::now() - listed < ListEvery)
            continue;
        AddListed(watched, watch.folders, false);
        listed = std::chrono::steady_clock::now();
    }
    return 0;
}
