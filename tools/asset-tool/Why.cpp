#include "Commands.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"

#include <iostream>

const char* const WhyUsage = "asset-tool why NAME [--archive PATH]";
const char* const WhyHelp = "Looks NAME up as the game's loader would, from the current directory: first\n"
                            "the file of that name, then the entry in the archive (default Data.zip), and\n"
                            "says what each route found: which entry matched and why it was refused, or the\n"
                            "nearest names when none matched.\n"
                            "Exit status: 0 when the loader serves NAME, 1 when it does not, 2 for a wrong\n"
                            "command line.\n";

int Why(const std::vector<std::string>& args)
{
    std::string name, archive = "Data.zip";
    bool haveName = false, options = true;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (options && args[i] == "--")
        {
            options = false;
            continue;
        }
        if (options && args[i] == "--archive")
        {
            if (++i == args.size())
                return UsageError("why", "--archive needs a path", WhyUsage);
            archive = args[i];
            continue;
        }
        if (options && args[i].size() > 1 && args[i][0] == '-')
            return UsageError("why", "no option " + args[i], WhyUsage);
        if (haveName)
            return UsageError("why", "one NAME at a time", WhyUsage);
        name = args[i];
        haveName = true;
    }
    if (!haveName)
        return UsageError("why", "no NAME given", WhyUsage);

    ArchivePath = archive.c_str();
    const LookupReport report = ExplainLookup(name);
    std::cout << ToText(report);
    return report.served ? 0 : 1;
}
