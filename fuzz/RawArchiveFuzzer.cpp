// The input is Data.zip itself; a fixed list of names is looked up twice, and
// the second lookup must give what the first gave. Where the loader serves an
// entry that libzip reads too, both must give the same bytes.
#include "FileData.hpp"
#include "FuzzArchive.hpp"
#include "LibzipReader.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WriteFuzzArchive(std::string(reinterpret_cast<const char*>(data), size));
    for (const char* name : {"Data/test.png", "DATA/TEST.PNG", "Data/A Cut Above The Rest.ttf",
                             "Data/32084__Zelvo__Orchestral_5of5.ogg", "Data/wanted.bin", "Data\\sub\\..\\x"})
    {
        std::optional<std::string> first;
        for (int pass = 0; pass < 2; ++pass)
        {
            std::size_t got = 0;
            const std::unique_ptr<char[]> bytes(OpenFile(name, got));
            std::optional<std::string> now;
            if (bytes)
            {
                if (bytes[got] != 0)
                    std::abort();
                now.emplace(bytes.get(), got);
            }
            if (pass == 0)
                first = now;
            else if (now != first)
                std::abort();
        }
        if (!first)
            continue;
        const auto other = ReadWithLibzip(FuzzArchivePath(), NormalizeArchivePath(name));
        if (other && *other != *first)
            std::abort();
    }
    return 0;
}
