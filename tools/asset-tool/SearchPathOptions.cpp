/*
 * Turns the search path options of a command line into the loader's settings, in two steps.
 * TakeSearchPathOption is offered one argument at a time and only fills a SearchPathOptions, so a
 * wrong argument found later leaves the loader untouched. ApplySearchPath then sets the archive,
 * the working directory switch and the mounts from it.
 */
#include "SearchPathOptions.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"
#include "SearchPath.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

using namespace assetloader;

namespace
{
// PATH=PREFIX splits at the last '=', so that a path may hold one; an empty
// PREFIX is none, so that "a=b=" mounts the path "a=b" for every name.
MountOption ParseMount(const std::string& value)
{
    const std::size_t equals = value.rfind('=');
    if (equals == std::string::npos)
        return {value, ""};
    return {value.substr(0, equals), value.substr(equals + 1)};
}

// When PATH=PREFIX was meant as a path that holds '=', how to say so.
std::string WholeValueHint(const MountOption& mount)
{
    // An empty prefix means the value had no '=' or already ended with one, so there is no other
    // reading to suggest.
    if (mount.prefix.empty())
        return {};
    const std::string whole = mount.path + "=" + mount.prefix;
    std::error_code error;
    if (!std::filesystem::exists(whole, error))
        return {};
    return "; to mount " + QuotedName(whole) + " with no prefix, end it with '=': --mount " + QuotedName(whole + "=");
}
} // namespace

bool TakeSearchPathOption(const std::vector<std::string>& args, std::size_t& i, SearchPathOptions& options,
                          std::string& problem)
{
    const std::string& option = args[i];
    if (option == "--no-working-directory")
    {
        options.workingDirectory = false;
        return true;
    }
    if (option != "--mount" && option != "--archive")
        return false;
    // True here only means the option was recognised: callers have to look at `problem` as well.
    if (i + 1 == args.size())
    {
        problem = option + " needs a path";
        return true;
    }
    // The value is taken whatever it looks like: "--mount --archive" mounts a path called
    // "--archive".
    const std::string& value = args[++i];
    if (option == "--mount")
    {
        options.mounts.push_back(ParseMount(value));
        return true;
    }
    options.archive = value;
    options.archiveGiven = true;
    return true;
}

bool ApplySearchPath(const char* command, const SearchPathOptions& options)
{
    // ArchivePath points into this very string, so changing options.archive afterwards can leave
    // it dangling too.
    ArchivePath = options.archive.c_str();
    SetWorkingDirectorySearched(options.workingDirectory);
    for (const MountOption& mount : options.mounts)
    {
        const MountVerdict verdict = TryMount(mount.path, mount.prefix, MountOrder::Last);
        if (verdict.refusal == MountRefusal::None)
            continue;
        std::cerr << "asset-tool " << command << ": cannot mount " << QuotedName(mount.path)
                  << (mount.prefix.empty() ? "" : " at " + QuotedName(mount.prefix)) << ": "
                  << DescribeMountVerdict(verdict) << WholeValueHint(mount) << '\n';
        return false;
    }
    return true;
}

std::string MountPrefix(const MountOption& mount)
{
    // "maps" becomes "maps/" and "maps/" stays; "" must not become "/", since it stands for every
    // name.
    if (mount.prefix.empty() || mount.prefix.back() == '/')
        return mount.prefix;
    return mount.prefix + '/';
}
