// The input is Data.zip itself. For each of a fixed list of names, OpenFile's
// answer is compared with an AssetStream's, read in a sequence of reads and
// seeks seeded by the input, then once through: where OpenFile serves the
// entry, the stream opens, never fails and serves exactly OpenFile's bytes at
// every position; where OpenFile refuses it, the stream does not open, or
// fails before its end (a stream sees a fault in the data only on the way).
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "FuzzArchive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace assetloader;

namespace
{
void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// Runs the sequence, then reads from the start to the end; true when a Read
// failed. With `bytes`, every byte served must be theirs and nothing may fail.
bool Exercise(AssetStream& stream, const std::string* bytes, std::uint32_t seed)
{
    // A read asks for up to twice the stream's size and 10 bytes more, but
    // the buffer is the fuzzer's: a refused entry's stream can claim any size
    // (an LZMA one has no ratio to bound it), so no more than twice 1 MiB.
    constexpr std::int64_t ReadSpan = 1 << 20;
    std::mt19937 random(seed);
    const std::int64_t size = stream.GetSize();
    Require(size >= 0 && (!bytes || size == static_cast<std::int64_t>(bytes->size())));
    std::vector<char> buffer;
    std::int64_t position = 0;
    bool failed = false;
    auto read = [&](std::int64_t want) {
        buffer.assign(static_cast<std::size_t>(want) + 1, '\0');
        const std::int64_t got = stream.Read(buffer.data(), want);
        if (got < 0)
        {
            Require(got == -1 && !bytes);
            failed = true;
            return;
        }
        Require(!failed && got == std::min(want, size - position));
        if (bytes)
            Require(std::memcmp(buffer.data(), bytes->data() + position, static_cast<std::size_t>(got)) == 0);
        position += got;
        Require(stream.Tell() == position);
    };
    for (int i = 0; i < 24; ++i)
    {
        if (random() % 2)
        {
            const auto to = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size + 3)) - 1;
            const std::int64_t got = stream.Seek(to);
            const bool fits = to >= 0 && to <= size && !failed;
            Require(got == (fits ? to : -1));
            if (fits)
                position = to;
            Require(stream.Tell() == position);
        }
        else
            read(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(2 * std::min(size, ReadSpan) + 10)));
    }
    if (stream.Seek(0) == 0)
        position = 0;
    while (!failed && position < size)
        read(1 + static_cast<std::int64_t>(random() % 5000));
    read(1);
    return failed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WriteFuzzArchive(std::string(reinterpret_cast<const char*>(data), size));
    const auto seed = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
    for (const char* name : {"Data/test.png", "DATA/TEST.PNG", "Data/A Cut Above The Rest.ttf",
                             "Data/32084__Zelvo__Orchestral_5of5.ogg", "Data/wanted.bin", "Data\\sub\\..\\x"})
    {
        std::size_t got = 0;
        const std::unique_ptr<char[]> whole(OpenFile(name, got));
        AssetStream stream(name);
        if (whole)
        {
            const std::string bytes(whole.get(), got);
            Require(stream.IsOpen());
            Require(!Exercise(stream, &bytes, seed));
        }
        else if (stream.IsOpen())
            Require(Exercise(stream, nullptr, seed));
    }
    return 0;
}
