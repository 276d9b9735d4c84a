// Uses the loader as a game would, through its public headers in both include
// forms: a loose file is served whole and through a stream, a missing name is
// not. Exits 0 when all of that holds.
#include <AssetLoader/AssetStream.hpp>

#include "FileData.hpp"

#if !__has_include("AssetInputStream.hpp")
#error "the SFML adapter's header is not beside the loader's"
#endif

#if __has_include("RegularFile.hpp") || __has_include("Routes.hpp") || __has_include("ZipStream.hpp")
#error "the loader's internal headers are visible to its users"
#endif

#include <algorithm>
#include <cstdint>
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
    assetloader::AssetStream stream("consumer-asset.txt");
    std::string streamed(content.size() + 1, '\0');
    streamed.resize(static_cast<std::size_t>(
        std::max<std::int64_t>(stream.Read(streamed.data(), static_cast<std::int64_t>(streamed.size())), 0)));
    stream.Close();
    std::remove("consumer-asset.txt");

    if (!found.GetData() || std::string(found.GetData(), found.GetSize()) != content)
    {
        std::puts("consumer: the loose file was not served");
        return 1;
    }
    if (streamed != content)
    {
        std::puts("consumer: the loose file was not streamed");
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
