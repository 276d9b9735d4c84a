// Writes seed corpora for the fuzzers into a folder: archives made by the
// field-level writer for the raw fuzzer, names for the name fuzzer, and
// choice bytes for the structure-aware one.
#include "FramedData.hpp"
#include "ZipBuilder.hpp"

#include <algorithm>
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

// Rows of 512 bytes, each numbered and then one letter over and over: every
// frame's piece differs from every other, and a megabyte of them packs in
// small frames into a few dozen kilobytes, which a fuzzer's input holds.
std::string Rows(std::size_t size, unsigned seed)
{
    std::string content;
    for (std::size_t row = 0; content.size() < size; ++row)
    {
        std::string line = "row " + std::to_string(row) + " of seed " + std::to_string(seed) + ": ";
        line.resize(511, static_cast<char>('a' + (row + seed) % 26));
        content += line + '\n';
    }
    content.resize(size);
    return content;
}

// An entry packed in frames of `frameSize` content bytes.
RawEntry Framed(const std::string& name, std::string content, std::uint16_t method, std::uint32_t frameSize)
{
    RawEntry entry(name, std::move(content), method);
    std::string extra;
    entry.data = CompressInFrames(method, entry.content, frameSize, extra);
    if (!extra.empty())
        entry.extra = extra;
    return entry;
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

    // Entries packed in small frames, one archive a framed method: a few
    // frames of 4 KiB (the frame tables' parsers, check's look at each frame,
    // a stream's reads over them) and an entry of a megabyte and more in
    // frames of 16 KiB, which a whole load decodes frame by frame on the
    // pool. Then the same with the tables lying: a deflate start moved, a
    // Zstandard frame's sizes swapped in its seek table, a frame's byte
    // changed, and deflate pieces that refer back to the one before.
    RawArchive allFramed;
    for (const std::uint16_t method : {std::uint16_t{8}, std::uint16_t{93}, std::uint16_t{95}})
    {
        const std::string number = std::to_string(method);
        RawArchive framed;
        framed.entries = {
            Framed("Data/test.png", Rows(5 * 4096 + 100, method), method, 4096),
            Framed("Data/wanted.bin", Rows(3 * 16384, method + 1), method, 16384),
            Framed("Data/32084__Zelvo__Orchestral_5of5.ogg", Rows((1 << 20) + 40000, method + 2), method, 16384),
            {"Data/A Cut Above The Rest.ttf", text, method}};
        Write(out / ("raw/framed-" + number + ".zip"), BuildZip(framed));
        Write(out / ("raw/framed-indexed-" + number + ".zip"), WithLookupIndex(BuildZip(framed)));
        allFramed.entries.push_back(framed.entries[method == 8 ? 0 : method == 93 ? 1 : 2]);

        RawArchive lying = framed;
        for (RawEntry& entry : lying.entries)
        {
            if (!entry.data)
                continue; // not in frames
            std::string& data = *entry.data;
            if (method == 8 && entry.extra && entry.extra->size() > 4 + 5 + 16)
                (*entry.extra)[4 + 5 + 8] ^= 0x01; // the second frame's start, one byte off
            else if (method == 93 && data.size() > 9 + 8)
                std::swap_ranges(data.end() - 9 - 8, data.end() - 9 - 4,
                                 data.end() - 9 - 4); // the last frame's two sizes
            else if (data.size() > 100)
                data[data.size() / 2] ^= 0x20; // a byte inside a frame
        }
        Write(out / ("raw/framed-lying-" + number + ".zip"), BuildZip(lying));
    }
    RawArchive referring;
    referring.entries = {{"Data/test.png", Rows(5 * 4096, 1), 8},
                         {"Data/32084__Zelvo__Orchestral_5of5.ogg", Rows((1 << 20) + 1000, 2), 8}};
    for (RawEntry& entry : referring.entries)
    {
        std::string extra;
        entry.data = CompressInFrames(8, entry.content, 4096, extra, true);
        entry.extra = extra;
    }
    Write(out / "raw/framed-referring-back.zip", BuildZip(referring));
    Write(out / "raw/framed-methods.zip", BuildZip(allFramed));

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
