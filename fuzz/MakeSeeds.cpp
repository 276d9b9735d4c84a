// Writes seed corpora for the fuzzers into a folder: archives made by the
// field-level writer for the raw fuzzer, names for the name fuzzer, and
// choice bytes for the structure-aware one.
#include "ZipBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

    // Every method the loader reads, under the names the raw fuzzer looks up:
    // one archive a method, and one holding each name in another method. Its
    // comparison with libzip then starts from entries both read (libzip reads
    // the stored, deflated and bzip2 ones), the others from entries the
    // loader decodes.
    const std::string lookedUp[] = {
        "Data/test.png", "Data/A Cut Above The Rest.ttf", "Data/32084__Zelvo__Orchestral_5of5.ogg", "Data/wanted.bin",
        "Data/x",        "Data/" + std::string(250, 'x')};
    const std::uint16_t methods[] = {0, 8, 12, 14, 93, 95};
    RawArchive mixed;
    for (std::size_t i = 0; i < std::size(methods); ++i)
    {
        RawArchive one;
        for (std::size_t j = 0; j < std::size(lookedUp); ++j)
            one.entries.push_back({lookedUp[j], AssetLikeBytes(64 + 64 * j, static_cast<unsigned>(j)), methods[i]});
        Write(out / ("raw/method-" + std::to_string(methods[i]) + ".zip"), BuildZip(one));
        mixed.entries.push_back({lookedUp[i], AssetLikeBytes(256, static_cast<unsigned>(i)), methods[i]});
    }
    Write(out / "raw/methods.zip", BuildZip(mixed));
    Write(out / "raw/methods-indexed.zip", WithLookupIndex(BuildZip(mixed)));
    for (RawEntry& entry : mixed.entries)
        entry.dataDescriptor = true;
    Write(out / "raw/methods-descriptors.zip", BuildZip(mixed));
    // Entries of no compressed bytes, one archive a method, claiming no
    // content or some by turns: each decoder handed no input at all.
    for (const std::uint16_t method : methods)
    {
        RawArchive none;
        for (std::size_t j = 0; j < std::size(lookedUp); ++j)
        {
            none.entries.push_back({lookedUp[j], AssetLikeBytes(j % 2 * 100, static_cast<unsigned>(j)), method});
            none.entries.back().data = "";
        }
        Write(out / ("raw/no-compressed-bytes-" + std::to_string(method) + ".zip"), BuildZip(none));
    }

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
