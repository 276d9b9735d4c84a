#include "SearchPathOptions.hpp"

#include "FileData.hpp"
#include "LookupReport.hpp"
#include "SearchPath.hpp"

#include <algorithm>
#include <iostream>

namespace
{
// PATH=PREFIX splits at the last '=', so that a path may hold one.
MountOption ParseMount(const std::string& value)
{
    const std::size_t equals = value.rfind('=');
    if (equals == std::string::npos)
        return {value, ""};
    return {value.substr(0, equals), value.substr(equals + 1)};
}

// What Mount's contract refuses in a prefix, or null.
const char* PrefixFault(const std::string& prefix)
{
    if (prefix.empty())
        return nullptr;
    if (prefix[0] == '/')
        return "begins with a slash";
    if (prefix.find('\\') != std::string::npos)
        return "holds a backslash";
    if (prefix.size() >= 2 && prefix[1] == ':')
        return "begins with a drive letter";
    if (prefix == ".." || prefix.rfind("../", 0) == 0 || prefix.find("/../") != std::string::npos ||
        (prefix.size() >= 3 && prefix.compare(prefix.size() - 3, 3, "/..") == 0))
        return "holds a \"..\" segment";
    return nullptr;
}

// Mount only says no; this says which of its reasons applies.
std::string WhyRefused(const MountOption& mount)
{
    if (mount.path.empty())
        return "an empty path";
    if (const char* fault = PrefixFault(mount.prefix))
        return "its prefix " + QuotedName(mount.prefix) + " " + fault;
    const std::vector<std::string> mounted = MountedPlaces();
    if (std::find(mounted.begin(), mounted.end(), mount.path) != mounted.end())
        return "mounted already";
    const ArchiveVerdict verdict = CheckArchive(mount.path);
    std::string why = "neither a folder nor an archive the loader can open";
    if (verdict.archive != Refusal::None)
        why += ": " + DescribeRefusal(verdict.archive);
    return why;
}
} // namespace

bool TakeSearchPathOption(const std::vector<std::string>& args, std::size_t& i, SearchPathOptions& options,
                          std::string& problem)
{
    const std::string& option = args[i];
    if (option != "--mount" && option != "--archive")
        return false;
    if (i + 1 == args.size())
    {
        problem = option + " needs a path";
        return true;
    }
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
    ArchivePath = options.archive.c_str();
    for (const MountOption& mount : options.mounts)
    {
        if (Mount(mount.path, mount.prefix, MountOrder::Last))
            continue;
        std::cerr << "asset-tool " << command << ": cannot mount " << QuotedName(mount.path) << ": "
                  << WhyRefused(mount) << '\n';
        return false;
    }
    return true;
}

std::string MountPrefix(const MountOption& mount)
{
    if (mount.prefix.empty() || mount.prefix.back() == '/')
        return mount.prefix;
    return mount.prefix + '/';
}
