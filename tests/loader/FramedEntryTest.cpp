// Entries packed in frames (Zstandard frames, xz blocks, deflate pieces
// ended by full flushes): loaded whole on the pool and streamed, exactly the
// content; frame tables that lie never serve other bytes than a plain decode
// of the whole stream; a stream seeks to any frame boundary and inside.
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_frameHeaderSize
#include "AssetStream.hpp"
#include "FileData.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "ZipBuilder.hpp"
#include "decode/Frames.hpp"
#include "zip/FrameTable.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace assetloader;
using detail::Frame;
using detail::FrameTable;

namespace
{
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
constexpr std::size_t FrameSize = MiB;
const std::string Wanted = "Data/framed.bin";

// Asset-like bytes: runs of words with noise between, some 3:1 compressed.
std::string Content(std::size_t length, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::string content;
    content.reserve(length);
    const char* const words[] = {"vertex ", "normal ", "texcoord ", "index ", "weight "};
    while (content.size() < length)
    {
        content += words[random() % 5];
        content += static_cast<char>('0' + random() % 10);
        content += static_cast<char>(random());
    }
    content.resize(length);
    return content;
}

const std::string& Big()
{
    static const std::string content = Content(5 * MiB + 123457);
    return content;
}

// Data in frames, and the frames as a table lists them.
struct Framed
{
    std::string data;
    FrameTable frames;
};

Framed ZstdFrames(const std::string& content, std::size_t frameSize = FrameSize)
{
    Framed framed;
    for (std::size_t at = 0; at < content.size(); at += frameSize)
    {
        const std::size_t length = std::min(frameSize, content.size() - at);
        std::string frame(ZSTD_compressBound(length), '\0');
        const std::size_t written = ZSTD_compress(frame.data(), frame.size(), content.data() + at, length, 3);
        if (ZSTD_isError(written))
            throw std::runtime_error("ZSTD_compress");
        framed.frames.push_back({framed.data.size(), written, at, length});
        framed.data.append(frame, 0, written);
    }
    return framed;
}

// One block a frame, sizes in the block headers, as `xz --block-size` writes.
Framed XzBlocks(const std::string& content, std::size_t blockSize = FrameSize)
{
    lzma_mt options{};
    options.threads = 1;
    options.block_size = blockSize;
    options.preset = 1;
    options.check = LZMA_CHECK_CRC64;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK)
        throw std::runtime_error("lzma_stream_encoder_mt");
    Framed framed;
    framed.data.resize(content.size() + content.size() / 2 + 64 * KiB);
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(framed.data.data());
    stream.avail_out = framed.data.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    framed.data.resize(stream.total_out);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        throw std::runtime_error("lzma_code");
    return framed;
}

// Raw deflate, each piece ended by a full flush (the last by the final
// block): `flush` Z_SYNC_FLUSH instead writes pieces that refer back.
Framed DeflatePieces(const std::string& content, int flush = Z_FULL_FLUSH, std::size_t frameSize = FrameSize)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Framed framed;
    framed.data.resize(deflateBound(&stream, static_cast<uLong>(content.size())) + content.size() / frameSize * 16 + 64);
    stream.next_out = reinterpret_cast<Bytef*>(framed.data.data());
    stream.avail_out = static_cast<uInt>(framed.data.size());
    for (std::size_t at = 0; at < content.size(); at += frameSize)
    {
        const std::size_t length = std::min(frameSize, content.size() - at);
        const bool last = at + length == content.size();
        const std::uint64_t start = stream.total_out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
        stream.avail_in = static_cast<uInt>(length);
        const int result = deflate(&stream, last ? Z_FINISH : flush);
        if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
            throw std::runtime_error("deflate");
        framed.frames.push_back({start, stream.total_out - start, at, length});
    }
    framed.data.resize(stream.total_out);
    deflateEnd(&stream);
    return framed;
}

std::uint32_t CrcOf(const std::string& content)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

// The deflate frame field listing `frames`, of FrameSize each.
std::string FrameField(const FrameTable& frames, std::uint32_t frameSize = FrameSize)
{
    std::vector<std::uint64_t> starts;
    for (const Frame& frame : frames)
        starts.push_back(frame.start);
    return detail::zip::FrameField(frameSize, starts);
}

void WriteArchive(std::uint16_t method, const std::string& content, const std::string& data,
                  std::optional<std::string> extra = std::nullopt)
{
    RawArchive archive;
    RawEntry entry(Wanted, content, method);
    entry.data = data;
    entry.extra = std::move(extra);
    archive.entries = {{"Data/small.txt", "a small entry"}, std::move(entry)};
    WriteFile("Data.zip", BuildZip(archive));
}

std::optional<std::string> Loaded(const std::string& name)
{
    const Asset asset = LoadAsset(name);
    if (!asset)
        return std::nullopt;
    return std::string(asset.bytes.get(), asset.size);
}

// The whole entry through a stream in 64 KiB reads; none when a Read fails.
std::optional<std::string> Streamed(const std::string& name)
{
    AssetStream stream(name);
    if (!stream.IsOpen())
        return std::nullopt;
    std::string bytes, buffer(64 * KiB, '\0');
    for (;;)
    {
        const std::int64_t got = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, 0, static_cast<std::size_t>(got));
    }
}

// What a plain decode of the whole stream gives, by the library alone;
// none when it refuses the data or its size differs from the recorded one.
std::optional<std::string> PlainDecode(std::uint16_t method, const std::string& data, std::size_t size)
{
    std::string out(size + 1, '\0');
    std::size_t produced = 0;
    if (method == 93)
    {
        produced = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
        if (ZSTD_isError(produced))
            return std::nullopt;
    }
    else if (method == 95)
    {
        std::uint64_t memory = UINT64_MAX;
        std::size_t in = 0;
        if (lzma_stream_buffer_decode(&memory, LZMA_CONCATENATED, nullptr,
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &in, data.size(),
                                      reinterpret_cast<std::uint8_t*>(out.data()), &produced, out.size()) != LZMA_OK ||
            in != data.size())
            return std::nullopt;
    }
    else
    {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        produced = stream.total_out;
        const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
        inflateEnd(&stream);
        if (!whole)
            return std::nullopt;
    }
    if (produced != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

const unsigned char* Bytes(const std::string& data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

struct MethodCase
{
    const char* name;
    std::uint16_t method;
    std::function<Framed(const std::string&)> pack;
};

const std::vector<MethodCase>& FoundMethods()
{
    static const std::vector<MethodCase> cases = {
        {"zstd frames", 93, [](const std::string& c) { return ZstdFrames(c); }},
        {"xz blocks", 95, [](const std::string& c) { return XzBlocks(c); }},
    };
    return cases;
}
} // namespace

// Frames found in the data itself: the walk finds every one, and the entry
// reads exactly, whole and streamed.
TEST(FramedEntry, FramesFoundInTheDataAreUsedAndReadExactly)
{
    for (const MethodCase& row : FoundMethods())
    {
        SCOPED_TRACE(row.name);
        const ScratchDir scratch;
        const std::string& content = Big();
        const Framed framed = row.pack(content);
        const FrameTable found = detail::FindFrames(row.method, Bytes(framed.data), framed.data.size(), content.size());
        EXPECT_EQ(found.size(), (content.size() + FrameSize - 1) / FrameSize);
        std::string out(content.size(), '\0');
        const std::optional<std::uint32_t> crc =
            detail::DecodeFrames(row.method, Bytes(framed.data), framed.data.size(), found,
                                 reinterpret_cast<unsigned char*>(out.data()), content.size());
        ASSERT_TRUE(crc);
        EXPECT_EQ(*crc, CrcOf(content));
        EXPECT_TRUE(out == content);
        WriteArchive(row.method, content, framed.data);
        EXPECT_TRUE(Loaded(Wanted) == content);
        EXPECT_TRUE(Streamed(Wanted) == content);
    }
}

// Below the size worth sharing out, or in one frame, or frames without their
// sizes: no frames, and the entry is decoded as one stream, as before.
TEST(FramedEntry, NoFramesWhereTheyCannotPay)
{
    const std::string small = Content(MiB - 1), big = Big();
    std::string unsized; // frames of a streaming writer, no content size in their headers
    for (std::size_t at = 0; at < big.size(); at += FrameSize)
    {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
        std::string frame(ZSTD_compressBound(FrameSize), '\0');
        ZSTD_inBuffer in{big.data() + at, std::min(FrameSize, big.size() - at), 0};
        ZSTD_outBuffer out{frame.data(), frame.size(), 0};
        ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
        ZSTD_freeCCtx(context);
        unsized.append(frame, 0, out.pos);
    }
    struct Row
    {
        const char* name;
        std::uint16_t method;
        std::string content, data;
    };
    const std::vector<Row> rows = {
        {"small zstd in frames", 93, small, ZstdFrames(small, 256 * KiB).data},
        {"small xz in blocks", 95, small, XzBlocks(small, 256 * KiB).data},
        {"zstd in one frame", 93, big, ZstdFrames(big, big.size()).data},
        {"xz in one block", 95, big, XzBlocks(big, big.size()).data},
        {"zstd frames without content sizes", 93, big, unsized},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(detail::FindFrames(row.method, Bytes(row.data), row.data.size(), row.content.size()).empty());
        const ScratchDir scratch;
        WriteArchive(row.method, row.content, row.data);
        EXPECT_TRUE(Loaded(Wanted) == row.content);
    }
}

// Concatenated frames from the zstd tool, as `cat a.zst b.zst` makes them,
// and a file the tool wrote with a seek table's skippable frame after them.
TEST(FramedEntry, ZstdToolFramesAreUsed)
{
#ifdef _WIN32
    GTEST_SKIP() << "the zstd tool is run on the Linux legs; Wine cannot start it";
#endif
    const ScratchDir scratch;
    const std::string& content = Big();
    std::string data;
    for (std::size_t at = 0, part = 0; at < content.size(); at += FrameSize, ++part)
    {
        const std::string piece = "piece" + std::to_string(part);
        WriteFile(piece, content.substr(at, FrameSize));
        const ProgramRun run = RunProgram({"zstd", "-q", "-3", "-f", piece, "-o", piece + ".zst"});
        ASSERT_EQ(run.status, 0) << run.err;
        data += ReadWholeFile(piece + ".zst");
    }
    // A skippable frame after the last, where a seek table would be.
    const std::string skippable = std::string("\x5e\x2a\x4d\x18\x04\x00\x00\x00"
                                              "abcd",
                                              12);
    for (const std::string& withTail : {data, data + skippable})
    {
        SCOPED_TRACE(withTail.size() == data.size() ? "frames alone" : "a skippable frame after them");
        EXPECT_EQ(detail::FindFrames(93, Bytes(withTail), withTail.size(), content.size()).size(),
                  (content.size() + FrameSize - 1) / FrameSize);
        WriteArchive(93, content, withTail);
        EXPECT_TRUE(Loaded(Wanted) == content);
        EXPECT_TRUE(Streamed(Wanted) == content);
    }
}

namespace
{
// Every way a table can lie about deflate pieces, each either refused by
// the frame decode (the caller then decodes the whole stream) or served
// exactly as the content.
struct TableLie
{
    const char* name;
    std::function<void(FrameTable&, std::size_t length)> lie;
    bool deflateServes; // the frames are still true to deflate's data
    bool othersServe;   // and to a Zstandard or xz entry's
};

const std::vector<TableLie>& TableLies()
{
    static const std::vector<TableLie> lies = {
        {"the true table", [](FrameTable&, std::size_t) {}, true, true},
        {"two frames merged into one",
         [](FrameTable& t, std::size_t) {
             t[1].compressedSize += t[2].compressedSize;
             t[1].size += t[2].size;
             t.erase(t.begin() + 2);
         },
         true, false},
        {"starts out of order",
         [](FrameTable& t, std::size_t) {
             std::swap(t[1].start, t[2].start);
             std::swap(t[1].compressedSize, t[2].compressedSize);
         },
         false, false},
        {"a start past the data", [](FrameTable& t, std::size_t length) { t.back().start = length + 10; }, false,
         false},
        {"a frame running past the data", [](FrameTable& t, std::size_t) { t.back().compressedSize += 1; }, false,
         false},
        {"pieces one byte more than the size", [](FrameTable& t, std::size_t) { t.back().size += 1; }, false, false},
        {"pieces one byte less than the size", [](FrameTable& t, std::size_t) { t.back().size -= 1; }, false, false},
        {"a piece's bytes moved to the next",
         [](FrameTable& t, std::size_t) {
             t[1].size -= 100;
             t[2].contentStart -= 100;
             t[2].size += 100;
         },
         false, false},
        {"a frame cut inside its data",
         [](FrameTable& t, std::size_t) {
             t[1].compressedSize -= 7;
             t[2].start -= 7;
             t[2].compressedSize += 7;
         },
         false, false},
        {"a frame of no bytes",
         [](FrameTable& t, std::size_t) {
             t.insert(t.begin() + 1, Frame{t[1].start, 0, t[1].contentStart, 0});
         },
         false, false},
        {"pieces swapped in the content",
         [](FrameTable& t, std::size_t) { std::swap(t[1].contentStart, t[2].contentStart); }, false, false},
        {"no frames", [](FrameTable& t, std::size_t) { t.clear(); }, false, false},
    };
    return lies;
}

// The frame decode's answer for `table`: refused (none), or the content
// exactly, with its CRC.
void ExpectRefusedOrExact(std::uint16_t method, const std::string& data, const FrameTable& table,
                          const std::string& content, bool mustServe)
{
    std::string out(content.size(), '\0');
    const std::optional<std::uint32_t> crc = detail::DecodeFrames(
        method, Bytes(data), data.size(), table, reinterpret_cast<unsigned char*>(out.data()), content.size());
    EXPECT_EQ(crc.has_value(), mustServe);
    if (!crc)
        return;
    EXPECT_EQ(*crc, CrcOf(content));
    EXPECT_TRUE(out == content);
}
} // namespace

TEST(FramedEntry, LyingTablesAreRefusedOrServeTheContent)
{
    const std::string& content = Big();
    struct Packed
    {
        const char* name;
        std::uint16_t method;
        Framed framed;
    };
    const std::vector<Packed> packed = {
        {"deflate", 8, DeflatePieces(content)},
        {"zstd", 93, ZstdFrames(content)},
        {"xz", 95,
         [&] {
             Framed blocks = XzBlocks(content);
             blocks.frames = detail::FindFrames(95, Bytes(blocks.data), blocks.data.size(), content.size());
             return blocks;
         }()},
    };
    for (const Packed& method : packed)
        for (const TableLie& row : TableLies())
        {
            SCOPED_TRACE(std::string(method.name) + ": " + row.name);
            FrameTable table = method.framed.frames;
            ASSERT_GE(table.size(), 4u);
            row.lie(table, method.framed.data.size());
            ExpectRefusedOrExact(method.method, method.framed.data, table, content,
                                 method.method == 8 ? row.deflateServes : row.othersServe);
        }
}

namespace
{
// `framed` with bytes no frame lists put between its second and third frames.
Framed WithGarbageBetween(Framed framed)
{
    const std::string garbage = "\x01garbage";
    framed.data.insert(static_cast<std::size_t>(framed.frames[2].start), garbage);
    for (std::size_t i = 2; i < framed.frames.size(); ++i)
        framed.frames[i].start += garbage.size();
    return framed;
}
} // namespace

// Frames that do not decode alone as their table says, or data the table
// does not account for: the frame decode refuses every one.
TEST(FramedEntry, FramesThatDoNotDecodeAloneAreRefused)
{
    const std::string& content = Big();
    Framed finalInside = DeflatePieces(content);
    // The second frame made a final one of its own: its first block's BFINAL bit.
    finalInside.data[static_cast<std::size_t>(finalInside.frames[1].start)] |= 1;
    Framed zstdGap = ZstdFrames(content);
    zstdGap.frames.erase(zstdGap.frames.begin() + 2); // a frame left out, the pieces moved up
    for (std::size_t i = 2; i < zstdGap.frames.size(); ++i)
        zstdGap.frames[i].contentStart -= FrameSize;
    zstdGap.frames.back().size += FrameSize; // and the sizes made to add up again
    Framed xz = XzBlocks(content);
    xz.frames = detail::FindFrames(95, Bytes(xz.data), xz.data.size(), content.size());
    struct Row
    {
        const char* name;
        std::uint16_t method;
        Framed framed;
    };
    const std::vector<Row> rows = {
        {"deflate pieces that refer back", 8, DeflatePieces(content, Z_SYNC_FLUSH)},
        {"a deflate frame with a final block", 8, finalInside},
        {"deflate: bytes between two frames", 8, WithGarbageBetween(DeflatePieces(content))},
        {"a zstd frame between two listed", 93, zstdGap},
        {"zstd: bytes between two frames", 93, WithGarbageBetween(ZstdFrames(content))},
        {"xz: bytes between two blocks", 95, WithGarbageBetween(xz)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ExpectRefusedOrExact(row.method, row.framed.data, row.framed.frames, content, false);
    }
}

namespace
{
// Where a Zstandard frame header keeps its content size, and how many bytes.
std::pair<std::size_t, std::size_t> ContentSizeField(const std::string& data, std::size_t frameStart)
{
    const auto descriptor = static_cast<unsigned char>(data[frameStart + 4]);
    const bool singleSegment = (descriptor >> 5) & 1;
    const std::size_t dictionary[] = {0, 1, 2, 4}, sizes[] = {singleSegment ? 1u : 0u, 2, 4, 8};
    return {frameStart + 5 + (singleSegment ? 0 : 1) + dictionary[descriptor & 3], sizes[descriptor >> 6]};
}

void Must(lzma_ret result)
{
    if (result != LZMA_OK)
        throw std::runtime_error("liblzma: " + std::to_string(result));
}

// An xz stream's index and footer written again for these blocks' sizes.
std::string WithIndex(const std::string& data, const FrameTable& blocks,
                      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sizes)
{
    lzma_stream_flags flags{};
    Must(lzma_stream_header_decode(&flags, Bytes(data)));
    lzma_index* index = lzma_index_init(nullptr);
    for (const auto& [unpadded, size] : sizes)
        Must(lzma_index_append(index, nullptr, unpadded, size));
    std::string out = data.substr(0, static_cast<std::size_t>(blocks.back().start + blocks.back().compressedSize));
    std::string encoded(lzma_index_size(index), '\0');
    std::size_t at = 0;
    Must(lzma_index_buffer_encode(index, reinterpret_cast<std::uint8_t*>(encoded.data()), &at, encoded.size()));
    lzma_index_end(index, nullptr);
    out += encoded;
    flags.backward_size = encoded.size();
    std::string footer(LZMA_STREAM_HEADER_SIZE, '\0');
    Must(lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(footer.data())));
    return out + footer;
}

struct DamageRow
{
    const char* name;
    std::uint16_t method;
    std::function<std::string()> data;
};

std::vector<DamageRow> DamageRows()
{
    const std::string& content = Big();
    const Framed zstd = ZstdFrames(content);
    const Framed xz = XzBlocks(content);
    const FrameTable blocks = detail::FindFrames(95, Bytes(xz.data), xz.data.size(), content.size());
    // The blocks' true unpadded sizes, from the index as the encoder wrote it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
    {
        lzma_stream_flags flags{};
        Must(lzma_stream_footer_decode(&flags, Bytes(xz.data) + xz.data.size() - LZMA_STREAM_HEADER_SIZE));
        lzma_index* index = nullptr;
        std::uint64_t memory = UINT64_MAX;
        std::size_t at = xz.data.size() - LZMA_STREAM_HEADER_SIZE - flags.backward_size;
        Must(lzma_index_buffer_decode(&index, &memory, nullptr, Bytes(xz.data), &at, xz.data.size()));
        lzma_index_iter block;
        lzma_index_iter_init(&block, index);
        while (!lzma_index_iter_next(&block, LZMA_INDEX_ITER_BLOCK))
            sizes.emplace_back(block.block.unpadded_size, block.block.uncompressed_size);
        lzma_index_end(index, nullptr);
    }
    const auto flipped = [](std::string data, std::uint64_t at) {
        data[static_cast<std::size_t>(at)] = static_cast<char>(data[static_cast<std::size_t>(at)] ^ 0x10);
        return data;
    };
    return {
        {"zstd: the frames as written", 93, [=] { return zstd.data; }},
        {"zstd: a content size moved from one frame to the next", 93,
         [=] {
             std::string data = zstd.data;
             const auto [at, length] = ContentSizeField(data, static_cast<std::size_t>(zstd.frames[1].start));
             const auto [next, nextLength] = ContentSizeField(data, static_cast<std::size_t>(zstd.frames[2].start));
             if (length < 2 || nextLength < 2)
                 throw std::runtime_error("content sizes too short to move a byte");
             data[at + 1] = static_cast<char>(data[at + 1] + 1);     // 256 bytes more
             data[next + 1] = static_cast<char>(data[next + 1] - 1); // 256 fewer
             return data;
         }},
        {"zstd: a byte of a frame's data changed", 93, [=] { return flipped(zstd.data, zstd.frames[2].start + 300); }},
        {"zstd: two frames swapped", 93,
         [=] {
             const Frame &a = zstd.frames[1], &b = zstd.frames[2];
             const std::string& d = zstd.data;
             return d.substr(0, a.start) + d.substr(b.start, b.compressedSize) + d.substr(a.start, a.compressedSize) +
                    d.substr(b.start + b.compressedSize);
         }},
        {"zstd: a frame left out", 93,
         [=] {
             const Frame& gone = zstd.frames[2];
             return zstd.data.substr(0, gone.start) + zstd.data.substr(gone.start + gone.compressedSize);
         }},
        {"zstd: garbage after the last frame", 93, [=] { return zstd.data + "garbage!"; }},
        {"xz: the blocks as written", 95, [=] { return xz.data; }},
        {"xz: a byte of a block's data changed", 95, [=] { return flipped(xz.data, blocks[2].start + 300); }},
        {"xz: the index moving a block's size to the next", 95,
         [=] {
             auto lying = sizes;
             lying[1].second -= 4096;
             lying[2].second += 4096;
             return WithIndex(xz.data, blocks, lying);
         }},
        {"xz: the index with a block's unpadded size one less", 95,
         [=] {
             auto lying = sizes;
             lying[1].first -= 1;
             return WithIndex(xz.data, blocks, lying);
         }},
        {"xz: stream padding after the stream", 95, [=] { return xz.data + std::string(4, '\0'); }},
        {"xz: two streams", 95,
         [=] {
             const std::size_t half = content.size() / 2;
             return XzBlocks(content.substr(0, half)).data + XzBlocks(content.substr(half)).data;
         }},
    };
}

std::optional<std::string> Expected(std::uint16_t method, const std::string& data, const std::string& content)
{
    const std::optional<std::string> plain = PlainDecode(method, data, content.size());
    return plain && *plain == content ? plain : std::nullopt;
}
} // namespace

// Framed data damaged or lying, whole and streamed: what a plain decode of
// the whole stream with the entry's CRC gives, or refused.
TEST(FramedEntry, DamagedFramesServeWhatAPlainDecodeServes)
{
    const std::string& content = Big();
    for (const DamageRow& row : DamageRows())
    {
        SCOPED_TRACE(row.name);
        const ScratchDir scratch;
        const std::string data = row.data();
        WriteArchive(row.method, content, data);
        const std::optional<std::string> expected = Expected(row.method, data, content);
        EXPECT_TRUE(Loaded(Wanted) == expected) << (expected ? "served by a plain decode" : "refused by it");
        EXPECT_TRUE(Streamed(Wanted) == expected);
    }
}

namespace
{
// `framed` with the seek table of the Zstandard seekable format after its
// frames, in a skippable frame, as `pack` writes it.
std::string WithSeekTable(const Framed& framed)
{
    std::string table;
    for (const Frame& frame : framed.frames)
    {
        PutLittle(table, frame.compressedSize, 4);
        PutLittle(table, frame.size, 4);
    }
    PutLittle(table, framed.frames.size(), 4);
    table += '\0'; // no checksums
    PutLittle(table, 0x8f92eab1, 4);
    std::string frame;
    PutLittle(frame, 0x184d2a5e, 4);
    PutLittle(frame, table.size(), 4);
    return framed.data + frame + table;
}

// An entry of each method in frames, with the tables `pack` writes and
// without them.
struct SeekRow
{
    const char* name;
    std::uint16_t method;
    std::string data;
    std::optional<std::string> field;
};

std::vector<SeekRow> SeekRows()
{
    const std::string& content = Big();
    const Framed zstd = ZstdFrames(content), deflate = DeflatePieces(content);
    return {
        {"zstd frames and a seek table", 93, WithSeekTable(zstd), std::nullopt},
        {"zstd frames alone", 93, zstd.data, std::nullopt},
        {"xz blocks", 95, XzBlocks(content).data, std::nullopt},
        {"deflate pieces and their field", 8, deflate.data, FrameField(deflate.frames)},
    };
}
} // namespace

// Seeks to each frame's first and last byte and inside it, backward from the
// end, then forward from the start, each followed by a read across the point.
TEST(FramedEntry, StreamSeeksAtEveryFrameBoundaryAndInside)
{
    const std::string& content = Big();
    std::vector<std::uint64_t> points;
    for (std::uint64_t boundary = 0; boundary < content.size(); boundary += FrameSize)
        for (const std::uint64_t point : {boundary, boundary + 1, boundary + FrameSize / 2})
            if (point < content.size())
            {
                points.push_back(point);
                if (boundary > 0)
                    points.push_back(boundary - 1);
            }
    points.push_back(content.size() - 1);
    for (const SeekRow& row : SeekRows())
    {
        SCOPED_TRACE(row.name);
        const ScratchDir scratch;
        WriteArchive(row.method, content, row.data, row.field);
        AssetStream stream(Wanted);
        ASSERT_TRUE(stream.IsOpen());
        std::vector<std::uint64_t> order(points.rbegin(), points.rend());
        order.insert(order.end(), points.begin(), points.end());
        for (const std::uint64_t point : order)
        {
            SCOPED_TRACE("at " + std::to_string(point));
            ASSERT_EQ(stream.Seek(static_cast<std::int64_t>(point)), static_cast<std::int64_t>(point));
            std::string got(4096, '\0');
            const std::int64_t read = stream.Read(got.data(), static_cast<std::int64_t>(got.size()));
            ASSERT_GT(read, 0);
            got.resize(static_cast<std::size_t>(read));
            ASSERT_TRUE(got == content.substr(static_cast<std::size_t>(point), got.size()));
        }
        EXPECT_TRUE(Streamed(Wanted) == content);
    }
}

namespace
{
// `framed` (xz) with an index that lists its first and last blocks' sizes
// the other way round, and the footer made to match: a table that lies.
std::string WithBlocksSwappedInIndex(const Framed& framed)
{
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(framed.data.data());
    lzma_stream_flags flags{};
    const std::size_t footer = framed.data.size() - LZMA_STREAM_HEADER_SIZE;
    if (lzma_stream_footer_decode(&flags, data + footer) != LZMA_OK)
        throw std::runtime_error("lzma_stream_footer_decode");
    const std::size_t indexStart = footer - static_cast<std::size_t>(flags.backward_size);
    lzma_index* index = nullptr;
    std::uint64_t memory = UINT64_MAX;
    std::size_t at = indexStart;
    if (lzma_index_buffer_decode(&index, &memory, nullptr, data, &at, footer) != LZMA_OK)
        throw std::runtime_error("lzma_index_buffer_decode");
    std::vector<std::pair<lzma_vli, lzma_vli>> blocks;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
        blocks.emplace_back(iter.block.unpadded_size, iter.block.uncompressed_size);
    lzma_index_end(index, nullptr);
    std::swap(blocks.front(), blocks.back());
    lzma_index* lying = lzma_index_init(nullptr);
    for (const auto& [unpadded, uncompressed] : blocks)
        if (lzma_index_append(lying, nullptr, unpadded, uncompressed) != LZMA_OK)
            throw std::runtime_error("lzma_index_append");
    std::string out = framed.data.substr(0, indexStart);
    std::string encoded(lzma_index_size(lying), '\0');
    std::size_t written = 0;
    const lzma_ret encodedResult =
        lzma_index_buffer_encode(lying, reinterpret_cast<std::uint8_t*>(encoded.data()), &written, encoded.size());
    lzma_index_end(lying, nullptr);
    if (encodedResult != LZMA_OK)
        throw std::runtime_error("lzma_index_buffer_encode");
    out += encoded.substr(0, written);
    flags.backward_size = written;
    std::string footerBytes(LZMA_STREAM_HEADER_SIZE, '\0');
    if (lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t*>(footerBytes.data())) != LZMA_OK)
        throw std::runtime_error("lzma_stream_footer_encode");
    return out + footerBytes;
}

// A Zstandard seek table whose pieces are moved by 4 KiB between the first
// two frames: the sizes still add up.
std::string WithMovedSeekTable(Framed framed)
{
    framed.frames[0].size += 4096;
    framed.frames[1].size -= 4096;
    return WithSeekTable(framed);
}
} // namespace

// A seek on a fresh stream, to each frame boundary, the byte before it and
// inside a frame, then a read across the point: the bytes a plain decode
// gives there (or -1, where the plain decode refuses the entry at its end).
// Tables that lie included: the stream finds its points
// from the data's own headers, never from a table. Then the whole entry:
// what a plain decode with the entry's CRC gives, or a failure.
TEST(FramedEntry, FreshStreamSeeksForwardToEveryFrameBoundaryAndInside)
{
    const std::string& content = Big();
    const Framed zstd = ZstdFrames(content), xz = XzBlocks(content), deflate = DeflatePieces(content);
    std::vector<SeekRow> rows = SeekRows();
    rows.push_back({"zstd: a seek table that moves the pieces", 93, WithMovedSeekTable(zstd), std::nullopt});
    rows.push_back({"xz: an index with two blocks' sizes swapped", 95, WithBlocksSwappedInIndex(xz), std::nullopt});
    rows.push_back({"deflate: a frame field that moves the pieces", 8, deflate.data,
                    FrameField(deflate.frames, FrameSize + 4096)});
    for (const SeekRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ScratchDir scratch;
        WriteArchive(row.method, content, row.data, row.field);
        const std::optional<std::string> expected = Expected(row.method, row.data, content);
        for (std::uint64_t boundary = FrameSize; boundary < content.size(); boundary += FrameSize)
            for (const std::uint64_t point : {boundary - 1, boundary, boundary + FrameSize / 2})
            {
                if (point >= content.size())
                    continue;
                SCOPED_TRACE("at " + std::to_string(point));
                AssetStream stream(Wanted);
                ASSERT_TRUE(stream.IsOpen());
                ASSERT_EQ(stream.Seek(static_cast<std::int64_t>(point)), static_cast<std::int64_t>(point));
                std::string got(4096, '\0');
                const std::int64_t read = stream.Read(got.data(), static_cast<std::int64_t>(got.size()));
                if (read < 0 && !expected)
                    continue;
                ASSERT_GT(read, 0);
                got.resize(static_cast<std::size_t>(read));
                ASSERT_TRUE(got == content.substr(static_cast<std::size_t>(point), got.size()));
            }
        EXPECT_TRUE(Streamed(Wanted) == expected);
    }
}

// Framed entries loaded inside LoadAssets on every core, beside small ones:
// each load's frames share the pool with the other loads (under TSan in CI).
TEST(ConcurrentFramedLoad, FramedEntriesInsideLoadAssetsOnEveryCore)
{
    const ScratchDir scratch;
    RawArchive archive;
    std::vector<std::string> names, contents;
    for (int i = 0; i < 4; ++i)
    {
        const std::string content = Content(3 * MiB + static_cast<std::size_t>(i) * 1000, static_cast<unsigned>(i));
        const bool zstd = i % 2 == 0;
        RawEntry entry("Data/big" + std::to_string(i) + ".bin", content, zstd ? 93 : 95);
        entry.data = zstd ? ZstdFrames(content, 256 * KiB).data : XzBlocks(content, 512 * KiB).data;
        archive.entries.push_back(std::move(entry));
        names.push_back(archive.entries.back().name);
        contents.push_back(content);
    }
    for (int i = 0; i < 24; ++i)
    {
        archive.entries.emplace_back("Data/small" + std::to_string(i) + ".txt", Content(5000, 100u + unsigned(i)));
        names.push_back(archive.entries.back().name);
        contents.push_back(archive.entries.back().content);
    }
    WriteFile("Data.zip", BuildZip(archive));
    for (int round = 0; round < 3; ++round)
    {
        const std::vector<Asset> assets = LoadAssets(names);
        ASSERT_EQ(assets.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            SCOPED_TRACE(names[i]);
            ASSERT_TRUE(assets[i]);
            EXPECT_TRUE(std::string(assets[i].bytes.get(), assets[i].size) == contents[i]);
        }
    }
}

namespace
{
struct FieldRow
{
    const char* name;
    std::function<std::pair<std::string, std::string>()> dataAndField;
};

std::vector<FieldRow> FieldRows()
{
    const std::string& content = Big();
    const Framed pieces = DeflatePieces(content);
    const Framed referring = DeflatePieces(content, Z_SYNC_FLUSH);
    const Framed whole = DeflatePieces(content, Z_NO_FLUSH);
    return {
        {"the field as written", [=] { return std::pair(pieces.data, FrameField(pieces.frames)); }},
        {"a start one byte late",
         [=] {
             FrameTable lying = pieces.frames;
             lying[2].start += 1;
             return std::pair(pieces.data, FrameField(lying));
         }},
        {"starts not rising",
         [=] {
             FrameTable lying = pieces.frames;
             std::swap(lying[1].start, lying[2].start);
             return std::pair(pieces.data, FrameField(lying));
         }},
        {"a start past the data",
         [=] {
             FrameTable lying = pieces.frames;
             lying.back().start = pieces.data.size() + 1;
             return std::pair(pieces.data, FrameField(lying));
         }},
        {"a frame size the starts do not fit",
         [=] { return std::pair(pieces.data, FrameField(pieces.frames, FrameSize / 2)); }},
        {"a frame size that moves the pieces",
         [=] { return std::pair(pieces.data, FrameField(pieces.frames, FrameSize + 4096)); }},
        {"pieces that refer back", [=] { return std::pair(referring.data, FrameField(referring.frames)); }},
        {"a stream with no flushes, starts made up",
         [=] {
             FrameTable made = pieces.frames;
             for (std::size_t i = 1; i < made.size(); ++i)
                 made[i].start = whole.data.size() * i / made.size();
             return std::pair(whole.data, FrameField(made));
         }},
        {"a byte of a frame changed",
         [=] {
             std::string data = pieces.data;
             data[static_cast<std::size_t>(pieces.frames[2].start) + 300] ^= 0x10;
             return std::pair(data, FrameField(pieces.frames));
         }},
        {"the last frame cut short",
         [=] { return std::pair(pieces.data.substr(0, pieces.data.size() - 1), FrameField(pieces.frames)); }},
    };
}
} // namespace

// A deflate entry's frame field, true or lying: whole and streamed, what a
// plain inflate of the whole stream with the entry's CRC gives, or refused.
TEST(FramedEntry, DeflateFrameFieldsServeWhatAPlainInflateServes)
{
    const std::string& content = Big();
    for (const FieldRow& row : FieldRows())
    {
        SCOPED_TRACE(row.name);
        const ScratchDir scratch;
        const auto [data, field] = row.dataAndField();
        WriteArchive(8, content, data, field);
        const std::optional<std::string> expected = Expected(8, data, content);
        EXPECT_TRUE(Loaded(Wanted) == expected) << (expected ? "served by a plain inflate" : "refused by it");
        EXPECT_TRUE(Streamed(Wanted) == expected);
    }
}
