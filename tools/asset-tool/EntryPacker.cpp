#include "EntryPacker.hpp"

#include "CompressedFormat.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>

#include <new>

namespace
{
// libdeflate's level for deflated entries (bench/pack.sh measures it against zip).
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

std::uint16_t MethodNumber(PackMethod method)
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
} // namespace

void EntryPacker::Free::operator()(libdeflate_compressor* compressor) const
{
    libdeflate_free_compressor(compressor);
}

void EntryPacker::Free::operator()(ZSTD_CCtx_s* context) const
{
    ZSTD_freeCCtx(context);
}

EntryPacker::EntryPacker(PackMethod method) : m_method(method)
{
    if (method == PackMethod::Deflate)
    {
        m_deflate.reset(libdeflate_alloc_compressor(DeflateLevel));
        if (!m_deflate)
            throw std::bad_alloc();
    }
    if (method == PackMethod::Zstd)
    {
        m_zstd.reset(ZSTD_createCCtx());
        if (!m_zstd)
            throw std::bad_alloc();
    }
}

std::string EntryPacker::Compress(const std::string& bytes)
{
    std::string out;
    switch (m_method)
    {
    case PackMethod::Deflate: {
        out.resize(libdeflate_deflate_compress_bound(m_deflate.get(), bytes.size()));
        out.resize(libdeflate_deflate_compress(m_deflate.get(), bytes.data(), bytes.size(), &out[0], out.size()));
        return out;
    }
    case PackMethod::Zstd: {
        out.resize(ZSTD_compressBound(bytes.size()));
        const std::size_t size =
            ZSTD_compressCCtx(m_zstd.get(), &out[0], out.size(), bytes.data(), bytes.size(), ZstdLevel);
        out.resize(ZSTD_isError(size) ? 0 : size);
        return out;
    }
    case PackMethod::Xz: {
        out.resize(lzma_stream_buffer_bound(bytes.size()));
        std::size_t size = 0;
        if (lzma_easy_buffer_encode(XzPreset, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                    reinterpret_cast<std::uint8_t*>(&out[0]), &size, out.size()) != LZMA_OK)
            size = 0;
        out.resize(size);
        return out;
    }
    case PackMethod::Bzip2: {
        // bzip2 counts in unsigned int: larger files are stored.
        if (bytes.size() > (1u << 31))
            return {};
        out.resize(bytes.size() + bytes.size() / 100 + 600);
        auto size = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(bytes.data()),
                                     static_cast<unsigned>(bytes.size()), Bzip2BlockSize, 0, 0) != BZ_OK)
            size = 0;
        out.resize(size);
        return out;
    }
    case PackMethod::Store: return {};
    }
    return {};
}

PackedEntry EntryPacker::Pack(std::string name, std::string bytes)
{
    PackedEntry entry;
    entry.name = std::move(name);
    entry.size = bytes.size();
    entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
    if (!bytes.empty() && !CompressedFormat(bytes))
    {
        std::string compressed = Compress(bytes);
        if (!compressed.empty() && compressed.size() <= bytes.size() - bytes.size() / 32)
        {
            entry.method = MethodNumber(m_method);
            entry.data = std::move(compressed);
            return entry;
        }
    }
    entry.method = 0;
    entry.data = std::move(bytes);
    return entry;
}
