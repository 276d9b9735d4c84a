// The loader's CRC-32, whichever implementation the build picked, against
// zlib's crc32: the values ZIP archives record; and the pick itself.
#include "checksum/Crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
using assetloader::detail::Crc32;

constexpr std::size_t MiB = 1024 * 1024;
// Around the widths SIMD versions fold in (16 and 64 bytes, 4 KiB blocks),
// and one long enough for their main loops, with a tail.
constexpr std::size_t Sizes[] = {0, 1, 15, 16, 63, 64, 4095, 4096, MiB + 3};
// Starts off every alignment the folds care about.
constexpr std::size_t Starts[] = {0, 1, 3, 7, 8, 13};
constexpr std::size_t Slack = 16;

const std::vector<unsigned char>& Bytes()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(MiB + 3 + Slack);
        std::mt19937 random(1952);
        for (unsigned char& byte : made)
            byte = static_cast<unsigned char>(random());
        return made;
    }();
    return bytes;
}

std::uint32_t Zlib(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

TEST(Crc32, GivesZlibsValues)
{
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    for (std::size_t size : Sizes)
        for (std::size_t start : Starts)
        {
            const unsigned char* data = Bytes().data() + start;
            EXPECT_EQ(Crc32(0, data, size), Zlib(0, data, size)) << "size " << size << ", start " << start;
            // Continuing from the CRC of bytes before these.
            EXPECT_EQ(Crc32(0x9E3779B9u, data, size), Zlib(0x9E3779B9u, data, size))
                << "size " << size << ", start " << start << ", continued";
        }
}

// ISA-L's wherever the build may take it (ASSET_LOADER_ISAL not OFF) and it is
// installed, libdeflate's otherwise: both the choice CMake keeps in its cache
// and the unit compiled in.
TEST(Crc32, IsTheOneTheBuildShouldTake)
{
    EXPECT_STREQ(ASSET_TEST_CRC32_CACHED, ASSET_TEST_CRC32_EXPECTED) << "ASSET_LOADER_CRC32 in CMake's cache";
    EXPECT_STREQ(assetloader::detail::Crc32Implementation(), ASSET_TEST_CRC32_EXPECTED) << "the unit compiled in";
}

TEST(Crc32, ChainedCallsGiveTheWholesCrc)
{
    for (std::size_t size : Sizes)
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, size / 2 + 1, size - 1, size})
        {
            if (split > size)
                continue;
            const unsigned char* data = Bytes().data() + 5;
            const std::uint32_t whole = Zlib(0, data, size);
            EXPECT_EQ(Crc32(Crc32(0, data, split), data + split, size - split), whole)
                << "size " << size << ", split at " << split;
        }
}
} // namespace
