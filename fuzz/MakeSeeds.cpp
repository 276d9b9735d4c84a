// Writes seed corpora for the fuzzers into a folder: archives made by the
// field-level writer for the raw fuzzer, names for the name fuzzer, and
// choice bytes for the structure-aware one.
#include "ZipBuilder.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace
{
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const fs::path out = argv[1];
    const std::string text = "Hello from a seed archive. Hello from a seed archive.\n";

    RawArchive plain;
    plain.entries = {
        {"Data/test.png", text}, {"Data/Wanted.bin", text + text, 0}, {"Data/A Cut Above The Rest.ttf", ""}};
    Write(out / "raw/plain.zip", BuildZip(plain));
    RawArchive indexed = plain;
    for (const char* name : {"Data/one.txt", "Data/sub/two.txt", "DATA/TEST.PNG", "Data/three"})
        indexed.entries.push_back({name, text, 0});
    Write(out / "raw/indexed.zip", WithLookupIndex(BuildZip(indexed)));
    RawArchive zip64 = plain;
    for (RawEntry& entry : zip64.entries)
        entry.zip64 = true;
    Write(out / "raw/zip64.zip", BuildZip(zip64));
    RawArchive zip64Offsets = zip64;
    for (RawEntry& entry : zip64Offsets.entries)
        entry.zip64Offset = true;
    zip64Offsets.zip64End = true;
    Write(out / "raw/zip64-offsets.zip", BuildZip(zip64Offsets));
    RawArchive junk = plain;
    junk.prefix = "junk before the archive";
    junk.comment = "a comment";
    Write(out / "raw/junk.zip", BuildZip(junk));
    junk.zip64End = true;
    Write(out / "raw/zip64-end-junk.zip", BuildZip(junk));
    RawArchive crc = plain;
    crc.entries[0].crc = 0xdeadbeef;
    Write(out / "raw/bad-crc.zip", BuildZip(crc));
    // About the longest name a lookup takes, 255 bytes, and past it: check
    // reads stored names of any length.
    RawArchive longNames;
    for (const std::size_t length :
         {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{300}, std::size_t{4096}})
        longNames.entries.push_back({"Data/" + std::string(length - 5, 'x'), text});
    Write(out / "raw/long-names.zip", BuildZip(longNames));

    int n = 0;
    for (const char* name : {"Data/test.png", "Data\\sub\\..\\test.png", "a/b/c/../../d", "/../x", "x/a/../../d",
                             "a/b/..c", "Data//x", ""})
        Write(out / ("names/" + std::to_string(n++)), name);
    for (const std::size_t length : {std::size_t{256}, std::size_t{257}, std::size_t{4096}})
        Write(out / ("names/" + std::to_string(n++)), "Data/" + std::string(length - 5, 'x'));

    std::mt19937 random(12345);
    for (int i = 0; i < 16; ++i)
    {
        std::string choices(static_cast<std::size_t>(64 + i * 64), '\0');
        for (char& c : choices)
            c = static_cast<char>(random());
        Write(out / ("structured/" + std::to_string(i)), choices);
    }
    return 0;
}
