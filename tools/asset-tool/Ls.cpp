/*
 * Reads the command line into an LsOptions, gives its search path to the loader and prints the
 * names ListAssets finds under the folder. ApplySearchPath has to run before ListAssets and
 * FindAsset, since both answer from the places set up by then. A file's name goes through a second
 * lookup in Place, which tells where it is served from; a subfolder's name is printed alone. The
 * exit status is 2 for a bad command line or search path, 1 for an empty listing and 0 otherwise.
 */
#include "Commands.hpp"

#include "LookupReport.hpp"
#include "SearchPath.hpp"
#include "SearchPathOptions.hpp"

#include <iostream>

using namespace assetloader;

const char* const LsUsage = "asset-tool ls [FOLDER] [-r] [--archive PATH] [--mount PATH[=PREFIX]]...";
const char* const LsHelp =
    "Lists the names the loader can serve directly under FOLDER (default: the top),\n"
    "across the current directory, each mounted place and the archive (default\n"
    "Data.zip), and the place that serves each; subfolders end in '/'. Names that\n"
    "differ only in letter case are listed once. A name is checked, not read: one\n"
    "the loader lists but does not serve says so, and asset-tool why says why.\n"
    "\n"
    "  -r, --recursive        every name below FOLDER, and no subfolder lines\n" SEARCH_PATH_HELP "\n"
    "Exit status: 0 when FOLDER holds something, 1 when it holds nothing in any\n"
    "place, 2 for a wrong command line.\n";

namespace
{
struct LsOptions
{
    std::string folder;
    bool haveFolder = false;
    bool recursive = false;
    SearchPathOptions searchPath;
};

// What is wrong with the command line, or empty when nothing is.
std::string ParseOptions(const std::vector<std::string>& args, LsOptions& ls)
{
    // Cleared by "--": what follows is taken as FOLDER, so that a folder called "-r" can be listed
    // too.
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        std::string problem;
        if (options && arg == "--")
            options = false;
        else if (options && TakeSearchPathOption(args, i, ls.searchPath, problem))
        {
            // The option was recognised, but its value may still be wrong; the reason then comes
            // in `problem`, not in the return value.
            if (!problem.empty())
                return problem;
        }
        else if (options && (arg == "-r" || arg == "--recursive"))
            ls.recursive = true;
        else if (options && arg.size() > 1 && arg[0] == '-')
            return "no option " + arg;
        else if (ls.haveFolder)
            return "one FOLDER at a time";
        else
        {
            ls.folder = arg;
            ls.haveFolder = true;
        }
    }
    return {};
}

// "disk", `folder "PATH"` or `archive "PATH"`: where a lookup of `name` is served from now.
std::string Place(const std::string& name)
{
    // Being listed does not mean being served, so an empty result is an ordinary answer here and
    // not an error.
    const std::optional<AssetInfo> info = FindAsset(name);
    if (!info)
        return "not served (asset-tool why tells why)";
    // "." is the current directory; the other places are told apart by their path.
    if (info->place == ".")
        return "disk";
    return (info->packed ? "archive " : "folder ") + QuotedName(info->place);
}
} // namespace

int Ls(const std::vector<std::string>& args)
{
    LsOptions ls;
    if (const std::string problem = ParseOptions(args, ls); !problem.empty())
        return UsageError("ls", problem, LsUsage);
    if (!ApplySearchPath("ls", ls.searchPath))
        return 2;

    const std::vector<std::string> names = ListAssets(ls.folder, ls.recursive);
    if (names.empty())
    {
        std::cout << "nothing under " << QuotedName(ls.folder) << " in any place\n";
        return 1;
    }
    for (const std::string& name : names)
    {
        if (!name.empty() && name.back() == '/')
            std::cout << QuotedName(name) << '\n';
        else
            std::cout << QuotedName(name) << ": " << Place(name) << '\n';
    }
    return 0;
}
