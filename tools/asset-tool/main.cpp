// asset-tool: explains why the loader does not serve an asset, checks an
// archive as the loader reads it, packs a folder into one it can read, and
// lists what the search path serves, and watches it change.
#include "Commands.hpp"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// One row for each command. usage and help are references to the pointers defined beside each
// command, such as WhyUsage, so the text is read when printed and not copied into the table at
// start-up.
struct Command
{
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* const& usage;
    const char* const& help;
    const char* summary;
};

// A new command needs only a row here: main finds it by exact name, and PrintOverview lists the
// rows in this order.
const Command Commands[] = {
    {"why", Why, WhyUsage, WhyHelp, "why the loader does or does not serve an asset"},
    {"check", Check, CheckUsage, CheckHelp, "read every entry of each archive as the loader would"},
    {"pack", Pack, PackUsage, PackHelp, "pack a folder into an archive the loader can read"},
    {"ls", Ls, LsUsage, LsHelp, "list the assets under a folder and where each is served from"},
    {"watch", Watch, WatchUsage, WatchHelp, "print each change of where the loader serves the names from"},
};

bool IsHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

void PrintOverview(std::ostream& out)
{
    out << "usage: asset-tool COMMAND [ARGS...]\n"
           "       asset-tool COMMAND --help\n\n";
    // Pads names to 8 columns: "why" gets 5 spaces, "watch" 3. The subtraction is unsigned, so a
    // name must not exceed 8 characters or the count wraps to a huge one.
    for (const Command& command : Commands)
        out << "  " << command.name << std::string(8 - std::strlen(command.name), ' ') << command.summary << '\n';
}
} // namespace

// Returns the status for a wrong command line, so that a command can report and leave in one
// return statement.
int UsageError(const char* command, const std::string& problem, const char* usage)
{
    std::cerr << "asset-tool " << command << ": " << problem << "\nusage: " << usage << '\n';
    return 2;
}

int main(int argc, char** argv)
{
    // argc may be 0, with no program name to skip; the range is then empty.
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (words.empty())
    {
        PrintOverview(std::cerr);
        return 2;
    }
    // Help that was asked for goes to standard output with status 0; the same text for a missing
    // command is an error, with status 2.
    if (IsHelp(words[0]))
    {
        PrintOverview(std::cout);
        return 0;
    }
    for (const Command& command : Commands)
    {
        if (words[0] != command.name)
            continue;
        // Help is looked for before the command parses anything, so --help wins even beside a
        // wrong option or in the place of an option's value.
        const std::vector<std::string> args(words.begin() + 1, words.end());
        // "--" ends the options, so that an asset may be called "-h".
        for (const std::string& arg : args)
        {
            if (arg == "--")
                break;
            if (!IsHelp(arg))
                continue;
            std::cout << "usage: " << command.usage << "\n\n" << command.help;
            return 0;
        }
        // An exception that escapes a command becomes one line on standard error and status 1.
        try
        {
            return command.run(args);
        }
        catch (const std::exception& error)
        {
            std::cerr << "asset-tool " << command.name << ": " << error.what() << '\n';
            return 1;
        }
    }
    // Reached only when no row matched, since a match returns from inside the loop.
    std::cerr << "asset-tool: no command \"" << words[0] << "\"\n";
    PrintOverview(std::cerr);
    return 2;
}
