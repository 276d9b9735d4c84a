#include "EntryPacker.hpp"

#include "CompressedFormat.hpp"
#include "zip/FrameTable.hpp"
#include "zip/ZipFormat.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace
{
namespace zip = assetloader::detail::zip;

// libdeflate's level for deflated entries (bench/pack.sh measures it against
// zip), and zlib's for deflate frames, which libdeflate cannot end in a full
// flush.
constexpr int DeflateLevel = 6;
// Zstandard's, measured on the compressible files of a 40 MB
// bench/make_pack_folder.py folder: level 9 is 3 per cent smaller than
// deflate at 6 and about twice its time to compress; levels 3 to 15 decode
// alike, 12 and 15 save under 1 per cent more for 2 and 4 times the time, 19
// a tenth more for 30 times.
constexpr int ZstdLevel = 9;
// xz's preset 6 (8 MiB dictionary) and bzip2's 900 kB blocks: the tools'
// own defaults.
constexpr std::uint32_t XzPreset = 6;
constexpr int Bzip2BlockSize = 9;

// The Zstandard seekable format's seek table (contrib/seekable_format in
// zstd's sources): a skippable frame of each frame's two sizes, then their
// count, a descriptor (no checksums) and the seekable magic number.
constexpr std::uint32_t SkippableMagic = 0x184d2a5e;
constexpr std::uint32_t SeekableMagic = 0x8f92eab1;

struct DeflateEnd
{
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

struct LzmaEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// The content each deflate frame holds: DeflateFrameSize, or a multiple of
// it where the frame field would otherwise list too many frames (above 8 GiB).
std::uint64_t DeflateFramesOf(std::uint64_t size)
{
    const std::uint64_t least = (size + zip::MaxFieldFrames - 1) / zip::MaxFieldFrames;
    return std::max(DeflateFrameSize, (least + DeflateFrameSize - 1) / DeflateFrameSize * DeflateFrameSize);
}

std::string Xz(const std::string& bytes, bool frames)
{
    std::string out;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (!frames)
    {
        out.resize(lzma_stream_buffer_bound(bytes.size()));
        std::size_t size = 0;
        if (lzma_easy_buffer_encode(XzPreset, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                    reinterpret_cast<std::uint8_t*>(&out[0]), &size, out.size()) != LZMA_OK)
            size = 0;
        out.resize(size);
        return out;
    }
    // xz --block-size's blocks, written as its threaded encoder writes them:
    // each block's sizes in its header. One thread: pack runs one a file.
    lzma_mt options{};
    options.block_size = XzFrameSize;
    options.preset = XzPreset;
    options.check = LZMA_CHECK_CRC64;
    options.threads = 1;
    if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK)
        return {};
    const std::unique_ptr<lzma_stream, LzmaEnd> owner(&stream);
    out.resize(lzma_stream_buffer_bound(bytes.size()) + (bytes.size() / XzFrameSize + 1) * 64);
    stream.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    stream.avail_in = bytes.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(&out[0]);
    stream.avail_out = out.size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.avail_out > 0)
        result = lzma_code(&stream, LZMA_FINISH);
    out.resize(result == LZMA_STREAM_END ? out.size() - stream.avail_out : 0);
    return out;
}

std::string Bzip2(const std::string& bytes)
{
    // bzip2 counts in unsigned int: larger files are stored.
    if (bytes.size() > (1u << 31))
        return {};
    std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                 Bzip2BlockSize, 0, 0) != BZ_OK)
        size = 0;
    out.resize(size);
    return out;
}
} // namespace

std::uint16_t EntryMethodNumber(PackMethod method)
{
    switch (method)
    {
    case PackMethod::Deflate: return 8;
    case PackMethod::Zstd: return 93;
    case PackMethod::Xz: return 95;
    case PackMethod::Bzip2: return 12;
    case PackMethod::Store: return 0;
    }
    return 0;
}

void EntryPacker::Free::operator()(libdeflate_compressor* compressor) const
{
    libdeflate_free_compressor(compressor);
}

void EntryPacker::Free::operator()(ZSTD_CCtx_s* context) const
{
    ZSTD_freeCCtx(context);
}

std::string EntryPacker::Deflate(const std::string& bytes)
{
    if (!m_deflate)
        m_deflate.reset(libdeflate_alloc_compressor(DeflateLevel));
    if (!m_deflate)
        throw std::bad_alloc();
    std::string out(libdeflate_deflate_compress_bound(m_deflate.get(), bytes.size()), '\0');
    out.resize(libdeflate_deflate_compress(m_deflate.get(), bytes.data(), bytes.size(), &out[0], out.size()));
    return out;
}

// One raw deflate stream, each frame's piece ended by a full flush (which
// drops the window, so the next refers to nothing before it) and the last by
// the final block; the frames' starts go in the frame field.
std::string EntryPacker::DeflateFrames(const std::string& bytes, std::string& centralExtra)
{
    z_stream stream{};
    const int opened = deflateInit2(&stream, DeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (opened == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (opened != Z_OK)
        return {};
    const std::unique_ptr<z_stream, DeflateEnd> owner(&stream);
    const std::uint64_t frameSize = DeflateFramesOf(bytes.size());
    std::vector<std::uint64_t> starts;
    std::string out;
    std::string piece;
    for (std::uint64_t at = 0; at < bytes.size(); at += frameSize)
    {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(frameSize, bytes.size() - at));
        const bool last = at + length == bytes.size();
        starts.push_back(out.size());
        piece.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = reinterpret_cast<Bytef*>(&piece[0]);
        stream.avail_out = static_cast<uInt>(piece.size());
        const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
        if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
            return {};
        out.append(piece, 0, piece.size() - stream.avail_out);
    }
    centralExtra = zip::FrameField(static_cast<std::uint32_t>(frameSize), starts);
    return out;
}

std::string EntryPacker::Zstd(const char* bytes, std::size_t size)
{
    if (!m_zstd)
        m_zstd.reset(ZSTD_createCCtx());
    if (!m_zstd)
        throw std::bad_alloc();
    std::string out(ZSTD_compressBound(size), '\0');
    const std::size_t written = ZSTD_compressCCtx(m_zstd.get(), &out[0], out.size(), bytes, size, ZstdLevel);
    out.resize(ZSTD_isError(written) ? 0 : written);
    return out;
}

std::string EntryPacker::Zstd(const std::string& bytes)
{
    return Zstd(bytes.data(), bytes.size());
}

// A Zstandard frame a piece, then the seek table.
std::string EntryPacker::ZstdFrames(const std::string& bytes)
{
    std::string out;
    std::string table;
    std::uint32_t count = 0;
    for (std::size_t at = 0; at < bytes.size(); at += ZstdFrameSize, ++count)
    {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(ZstdFrameSize, bytes.size() - at));
        const std::string frame = Zstd(bytes.data() + at, size);
        if (frame.empty())
            return {};
        out += frame;
        zip::Put32(table, static_cast<std::uint32_t>(frame.size()));
        zip::Put32(table, static_cast<std::uint32_t>(size));
    }
    zip::Put32(out, SkippableMagic);
    zip::Put32(out, static_cast<std::uint32_t>(table.size() + 9));
    out += table;
    zip::Put32(out, count);
    out += '\0'; // the descriptor: no checksums
    zip::Put32(out, SeekableMagic);
    return out;
}

bool EntryPacker::InFrames(PackMethod method, std::uint64_t size) const
{
    switch (method)
    {
    case PackMethod::Deflate: return m_frames && size > DeflateFrameSize;
    case PackMethod::Zstd: return m_frames && size > ZstdFrameSize;
    case PackMethod::Xz: return m_frames && size > XzFrameSize;
    default: return false;
    }
}

std::string EntryPacker::Compress(const std::string& bytes, PackMethod method, std::string& centralExtra)
{
    const bool framed = InFrames(method, bytes.size());
    switch (method)
    {
    case PackMethod::Deflate: return framed ? DeflateFrames(bytes, centralExtra) : Deflate(bytes);
    case PackMethod::Zstd: return framed ? ZstdFrames(bytes) : Zstd(bytes);
    case PackMethod::Xz: return Xz(bytes, framed);
    case PackMethod::Bzip2: return Bzip2(bytes);
    case PackMethod::Store: return {};
    }
    return {};
}

PackedEntry EntryPacker::Pack(std::string name, std::string bytes, PackMethod method)
{
    PackedEntry entry;
    entry.name = std::move(name);
    entry.size = bytes.size();
    entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
    if (!bytes.empty() && !CompressedFormat(bytes))
    {
        std::string centralExtra;
        std::string compressed = Compress(bytes, method, centralExtra);
        if (!compressed.empty() && compressed.size() <= bytes.size() - bytes.size() / 32)
        {
            entry.method = EntryMethodNumber(method);
            entry.data = std::move(compressed);
            entry.centralExtra = std::move(centralExtra);
            entry.framed = InFrames(method, bytes.size());
            return entry;
        }
    }
    entry.method = 0;
    entry.data = std::move(bytes);
    return entry;
}
