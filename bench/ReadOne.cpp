// For measuring the loader's peak heap on one large entry:
//   read-one make ARCHIVE   writes an archive with one 64 MiB deflated entry
//   read-one read ARCHIVE   reads that entry through OpenFile, nothing else
#include "FileData.hpp"
#include "ZipBuilder.hpp"

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: read-one make|read ARCHIVE\n";
        return 2;
    }
    if (std::strcmp(argv[1], "make") == 0)
    {
        std::mt19937 random(7);
        std::string content(64u << 20, '\0');
        for (char& c : content)
            c = static_cast<char>('a' + random() % 8);
        RawArchive archive;
        archive.entries = {{"Data/big.bin", content}};
        std::ofstream(argv[2], std::ios::binary) << BuildZip(archive);
        return 0;
    }
    ArchivePath = argv[2];
    std::size_t size = 0;
    const std::unique_ptr<char[]> data(OpenFile("Data/big.bin", size));
    std::cout << (data ? size : 0) << " bytes\n";
    return data ? 0 : 1;
}
