// Stand-in until the loader explains its lookups.
#include "Commands.hpp"

#include <iostream>

const char* const CheckUsage = "asset-tool check [PATH]";
const char* const CheckHelp = "Reads every entry of PATH (default Data.zip) as the loader would (not built yet).\n";

int Check(const std::vector<std::string>&)
{
    std::cerr << "asset-tool check: not built yet\n";
    return 2;
}
