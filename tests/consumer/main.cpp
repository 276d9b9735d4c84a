// Uses the loader as a game would, through its one public header: a loose
// file is served, a missing name is not. Exits 0 when both hold.
#include "FileData.hpp"

#if __has_include("RegularFile.hpp") || __has_include("Routes.hpp") || __has_include("ZipStream.hpp")
#error "the loader's internal headers are visible to its users"
#endif

#include <cstdio>
#include <fstream>
#include <string>

int main()
{
    const std::string content = "loaded through the loader\n";
    std::ofstream("consumer-asset.txt", std::ios::binary) << content;

    ArchivePath = "no-such-archive.zip";
    const FileData found("consumer-asset.txt");
    const FileData missing("no-such-asset.txt"); // prints the one line
    std::remove("consumer-asset.txt");

    if (!found.GetData() || std::string(found.GetData(), found.GetSize()) != content)
    {
        std::puts("consumer: the loose file was not served");
        return 1;
    }
    if (missing.GetData())
    {
        std::puts("consumer: a missing name was served");
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}
