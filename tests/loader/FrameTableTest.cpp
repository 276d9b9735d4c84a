// The frame tables' parsers, on tables that describe their entry and on
// tables that do not, which no table is taken for: the deflate frame field
// (zip/FrameTable.hpp) and the Zstandard seek table (decode/FrameListing.hpp).
#include "zip/FrameTable.hpp"
#include "decode/FrameListing.hpp"
#include "zip/ZipFormat.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace zip = assetloader::detail::zip;

// The pointer borrows from `text` and is good for as long as that string lives unchanged, so the
// tests pass named strings, not temporaries they would need later.
const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// `bytes` with the byte at `at` set to `value`.
std::string Changed(std::string bytes, std::size_t at, char value)
{
    // at() throws when the offset lies past the end, so a row aimed at a byte that is not there
    // fails instead of writing out of bounds.
    bytes.at(at) = value;
    return bytes;
}

// Takes the start offsets alone, so that a whole table compares against a plain list in one
// expectation.
std::vector<std::uint64_t> Starts(const zip::FrameTable& frames)
{
    std::vector<std::uint64_t> starts;
    for (const zip::Frame& frame : frames)
        starts.push_back(frame.start);
    return starts;
}
} // namespace

TEST(FrameField, ListsTheFramesItsEntryHolds)
{
    // Another field before it, as a Zip64 field would be.
    std::string extra("\x34\x12\x02\x00xy", 6);
    // Placed second, the field is found only if the reader steps over the first one by its stated
    // size of 2.
    extra += zip::FrameField(100, {0, 40, 75});
    // An entry of 250 bytes, 90 compressed, in frames of 100 needs three frames.
    const auto frames = zip::ReadFrameField(Bytes(extra), extra.size(), 250, 90);
    ASSERT_TRUE(frames);
    // Must stop the test on failure: back() and the indexes below need these frames to exist.
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(Starts(*frames), (std::vector<std::uint64_t>{0, 40, 75}));
    const zip::Frame& last = frames->back();
    // The last frame has no start after it, so it ends with the data: 90 - 75 = 15 compressed
    // bytes. Its content begins at 2 * 100 = 200 and holds the 50 bytes left of 250.
    EXPECT_EQ(last.compressedSize, 15u);
    EXPECT_EQ(last.contentStart, 200u);
    EXPECT_EQ(last.size, 50u);
    EXPECT_EQ((*frames)[0].compressedSize, 40u);
    EXPECT_EQ((*frames)[1].size, 100u);
    // Asks for the field's presence alone, without the entry's sizes.
    EXPECT_TRUE(zip::HasFrameField(Bytes(extra), extra.size()));
}

TEST(FrameField, TakesNoFieldThatDoesNotDescribeItsEntry)
{
    // Starts 0, 40, 75 with frames of 100 fit an entry of 250 bytes, 90 compressed; the rows
    // depart from that. Two frames reach 200 bytes at most, and a fourth is one more than 250
    // needs, though its start, 80, still rises and lies inside the data. A start of 90 would leave
    // the last frame no bytes.
    const struct
    {
        const char* description;
        std::string extra;
        std::uint64_t size, compressedSize;
    } rows[] = {
        {"no field", std::string("\x34\x12\x00\x00", 4), 250, 90},
        {"cut short", zip::FrameField(100, {0, 40, 75}).substr(0, 20), 250, 90},
        {"another version", Changed(zip::FrameField(100, {0, 40, 75}), 4, 2), 250, 90},
        {"a frame size of 0", zip::FrameField(0, {0, 40, 75}), 250, 90},
        {"a frame too few", zip::FrameField(100, {0, 40}), 250, 90},
        {"a frame too many", zip::FrameField(100, {0, 40, 75, 80}), 250, 90},
        {"an empty entry", zip::FrameField(100, {0}), 0, 90},
        {"the first start not 0", zip::FrameField(100, {1, 40, 75}), 250, 90},
        {"two frames at one start", zip::FrameField(100, {0, 40, 40}), 250, 90},
        {"starts falling", zip::FrameField(100, {0, 75, 40}), 250, 90},
        {"a start at the data's end", zip::FrameField(100, {0, 40, 90}), 250, 90},
        {"a start past it", zip::FrameField(100, {0, 40, 1u << 31}), 250, 90},
        {"a field size not a whole number of frames", Changed(zip::FrameField(100, {0, 40, 75}) + "x", 2, 30), 250, 90},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        EXPECT_FALSE(zip::ReadFrameField(Bytes(row.extra), row.extra.size(), row.size, row.compressedSize));
    }
}

namespace
{
// Data of frames of these compressed and content sizes (their bytes filler),
// then their seek table.
std::string SeekableData(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& frames,
                         unsigned char descriptor = 0)
{
    std::string data;
    // Built apart from the data because the skippable frame's header, written before it, must
    // state its size.
    std::string table;
    for (const auto& [compressed, size] : frames)
    {
        data += std::string(compressed, 'f');
        zip::Put32(table, compressed);
        zip::Put32(table, size);
        // The descriptor's top bit says that entries carry a checksum, which makes them 12 bytes
        // instead of 8.
        if (descriptor & 0x80)
            zip::Put32(table, 0);
    }
    zip::Put32(data, 0x184d2a5e);
    // The 9 bytes are the footer after the entries: a count of 4, the descriptor of 1 and a magic
    // number of 4.
    zip::Put32(data, static_cast<std::uint32_t>(table.size() + 9));
    data += table;
    zip::Put32(data, static_cast<std::uint32_t>(frames.size()));
    data += static_cast<char>(descriptor);
    zip::Put32(data, 0x8f92eab1);
    return data;
}
} // namespace

TEST(ZstdSeekTable, ListsTheFramesTheTableHolds)
{
    // No checksums, checksums, and the two low bits set, which must not make the reader refuse the
    // table.
    for (const unsigned descriptor : {0x00u, 0x80u, 0x03u})
    {
        SCOPED_TRACE(static_cast<int>(descriptor));
        const std::string data = SeekableData({{30, 100}, {20, 100}, {5, 7}}, static_cast<unsigned char>(descriptor));
        // 207 is the content of the three frames, 100 + 100 + 7. The starts are running sums of
        // the compressed sizes: 0, 30, 30 + 20 = 50.
        const auto frames = assetloader::detail::ZstdSeekTable(Bytes(data), data.size(), 207);
        ASSERT_TRUE(frames);
        EXPECT_EQ(Starts(*frames), (std::vector<std::uint64_t>{0, 30, 50}));
        EXPECT_EQ(frames->back().contentStart, 200u);
        EXPECT_EQ(frames->back().size, 7u);
    }
}

TEST(ZstdSeekTable, TakesNoTableThatDoesNotFitItsData)
{
    const std::string good = SeekableData({{30, 100}, {20, 100}, {5, 7}});
    // The offsets in the rows follow from this layout of 96 bytes: frames at 0 to 54, the
    // skippable frame's magic at 55, its size (24 + 9 = 33) at 59, the entries from 63, the footer
    // from 87. A change to the frames given above moves them.
    const std::size_t footer = good.size() - 9;
    const struct
    {
        const char* description;
        // For example, writing 29 at offset 63 makes the compressed sizes add up to 54 where 55
        // bytes precede the table, and a count of 4 needs 32 bytes of entries where there are 24.
        std::function<void(std::string&)> change;
        std::uint64_t size;
    } rows[] = {
        {"the content a byte longer", [](std::string&) {}, 208},
        {"no seekable magic", [&](std::string& d) { d[d.size() - 1] = 0; }, 207},
        {"a reserved descriptor bit", [&](std::string& d) { d[footer + 4] = 0x40; }, 207},
        {"no frames", [&](std::string& d) { d[footer] = 0; }, 207},
        {"more frames than the data holds", [&](std::string& d) { d[footer + 3] = 0x10; }, 207},
        {"a frame more than the table holds", [&](std::string& d) { d[footer] = 4; }, 207},
        {"not a skippable frame", [&](std::string& d) { d[55] = 0; }, 207},
        {"a skippable frame of another size", [&](std::string& d) { d[59] = 34; }, 207},
        {"compressed sizes short of the table", [&](std::string& d) { d[63] = 29; }, 207},
        {"only the footer", [&](std::string& d) { d = d.substr(footer); }, 207},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.description);
        // A fresh copy for each row, so that one row's damage does not reach the next.
        std::string data = good;
        row.change(data);
        // The length is taken after the change, since one row cuts the data down to its footer.
        EXPECT_FALSE(assetloader::detail::ZstdSeekTable(Bytes(data), data.size(), row.size));
    }
}
