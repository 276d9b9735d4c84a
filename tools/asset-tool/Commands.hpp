#pragma once

#include <string>
#include <vector>

// The asset-tool commands. Each takes the arguments after its own name and
// returns the process's exit status. A wrong command line is status 2, with
// UsageError's two lines on standard error.
int Why(const std::vector<std::string>& args);
int Check(const std::vector<std::string>& args);
int Pack(const std::vector<std::string>& args);
int Ls(const std::vector<std::string>& args);
int Watch(const std::vector<std::string>& args);

// Each command's usage line ("asset-tool pack DIR -o PATH [--verify]") and the
// text that `asset-tool COMMAND --help` prints below it.
extern const char* const WhyUsage;
extern const char* const WhyHelp;
extern const char* const CheckUsage;
extern const char* const CheckHelp;
extern const char* const PackUsage;
extern const char* const PackHelp;
extern const char* const LsUsage;
extern const char* const LsHelp;
extern const char* const WatchUsage;
extern const char* const WatchHelp;

// Prints "asset-tool COMMAND: PROBLEM" and "usage: USAGE" on standard error;
// returns 2.
int UsageError(const char* command, const std::string& problem, const char* usage);
