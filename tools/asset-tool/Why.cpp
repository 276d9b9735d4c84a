/*
 * Parses one NAME and the search path options, applies them, then prints the report ExplainLookup
 * makes of the lookup. Parsing ends before ApplySearchPath runs, so a mistyped argument returns 2
 * with the loader's settings unchanged. searchPath lives until Why returns, which keeps the string
 * behind ArchivePath alive during the lookup.
 */
#include "Commands.hpp"

#include "LookupReport.hpp"
#include "SearchPathOptions.hpp"

#include <iostream>

using namespace assetloader;

const char* const WhyUsage = "asset-tool why NAME [--archive PATH] [--mount PATH[=PREFIX]]...";
const char* const WhyHelp = "Looks NAME up as the game's loader would, from the current directory: first\n"
                            "the file of that name, then each mounted place in order, then the entry in the\n"
                            "archive (default Data.zip), and says what each place found, up to the one that\n"
                            "serves: which entry matched and why it was refused, or the nearest names when\n"
                            "none matched.\n"
                            "\n" SEARCH_PATH_HELP "\n"
                            "Exit status: 0 when the loader serves NAME, 1 when it does not, 2 for a wrong\n"
                            "command line.\n";

int Why(const std::vector<std::string>& args)
{
    std::string name;
    SearchPathOptions searchPath;
    // haveName is kept apart from `name` because an empty argument counts as a NAME given.
    bool haveName = false, options = true;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (options && args[i] == "--")
        {
            options = false;
            continue;
        }
        std::string problem;
        // Has to come before the test for a leading '-', which would refuse --mount and --archive
        // as unknown.
        if (options && TakeSearchPathOption(args, i, searchPath, problem))
        {
            if (!problem.empty())
                return UsageError("why", problem, WhyUsage);
            continue;
        }
        // A lone "-" is taken as a NAME, as is anything after "--".
        if (options && args[i].size() > 1 && args[i][0] == '-')
            return UsageError("why", "no option " + args[i], WhyUsage);
        if (haveName)
            return UsageError("why", "one NAME at a time", WhyUsage);
        name = args[i];
        haveName = true;
    }
    if (!haveName)
        return UsageError("why", "no NAME given", WhyUsage);
    if (!ApplySearchPath("why", searchPath))
        return 2;

    const LookupReport report = ExplainLookup(name);
    std::cout << ToText(report);
    return report.served ? 0 : 1;
}
