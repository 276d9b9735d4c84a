// Stand-in until the loader explains its lookups.
#include "Commands.hpp"

#include <iostream>

const char* const WhyUsage = "asset-tool why NAME [--archive PATH]";
const char* const WhyHelp = "Says why the loader does or does not serve NAME (not built yet).\n";

int Why(const std::vector<std::string>&)
{
    std::cerr << "asset-tool why: not built yet\n";
    return 2;
}
