#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The search path as why, check, ls and watch take it on the command line:
// --mount PATH[=PREFIX], repeatable, the first given searched first, and
// --archive PATH, the archive tried last. PATH ends at the last '=', and an
// empty PREFIX is none: a path holding '=' is mounted with no prefix as
// --mount 'a=b='.

struct MountOption
{
    std::string path;
    std::string prefix; // as given: "" answers every name
};

struct SearchPathOptions
{
    std::vector<MountOption> mounts; // in search order
    std::string archive = "Data.zip";
    bool archiveGiven = false;
    bool workingDirectory = true; // false: --no-working-directory
};

// The options' lines for each command's --help.
#define SEARCH_PATH_HELP                                                                                               \
    "  --mount PATH[=PREFIX]  search the folder or archive PATH before the archive, for\n"                             \
    "                         the names that begin with PREFIX (all names without one);\n"                             \
    "                         repeatable, the first given searched first. PATH ends\n"                                 \
    "                         at the last '=': a PATH that holds one is mounted with no\n"                             \
    "                         prefix by a '=' at the end (--mount 'a=b=' mounts a=b)\n"                                \
    "  --archive PATH         the archive searched last (default Data.zip)\n"                                          \
    "  --no-working-directory start at the mounted places, as a game that calls\n"                                     \
    "                         SetWorkingDirectorySearched(false) does\n"

// When args[i] is --mount or --archive, takes it and its value, leaves i on
// the value and returns true (--no-working-directory: takes it alone); `problem` says what is wrong, if anything.
bool TakeSearchPathOption(const std::vector<std::string>& args, std::size_t& i, SearchPathOptions& options,
                          std::string& problem);

// Points ArchivePath at options.archive, which must outlive every lookup,
// leaves the working directory out if asked, and mounts each place last, in
// order. A place the loader refuses is a wrong
// command line: one line on standard error, and false.
bool ApplySearchPath(const char* command, const SearchPathOptions& options);

// A mount's prefix as the loader keeps it: "" or ending in '/'.
std::string MountPrefix(const MountOption& mount);
