#pragma once

#include "ZipArchiveWriter.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct libdeflate_compressor;
struct ZSTD_CCtx_s;

// How pack compresses the entries that are worth compressing.
enum class PackMethod
{
    Deflate, // 8: what every ZIP reader opens
    Zstd,    // 93: decodes several times faster than inflate
    Xz,      // 95
    Bzip2,   // 12
    Store,   // 0: nothing compressed
};

// The method's number in the ZIP format: 8, 93, 95, 12 or 0.
std::uint16_t EntryMethodNumber(PackMethod method);

// The content an entry holds in one frame when it is packed in frames; an
// entry of this size or less is packed as without. Measured on single large
// text and mesh files of bench/make_pack_folder.py's kinds (bench/README.md):
// deflate's 32 KiB window loses under 1 per cent at 1 MiB, Zstandard at level
// 9 needs 8 MiB to lose under 1, and xz's 8 MiB dictionary loses 2.6 at 8 MiB.
constexpr std::uint64_t DeflateFrameSize = 1 << 20;
constexpr std::uint64_t ZstdFrameSize = 8 << 20;
constexpr std::uint64_t XzFrameSize = 8 << 20;

// Turns a file's bytes into its entry. One per thread: the compressors keep
// their state between calls.
class EntryPacker
{
public:
    // `frames`: entries above their method's frame size in deflate, Zstandard or xz are
    // packed in frames, each compressed on its own, with their table
    // (docs/zip-support.md says how each method keeps it).
    explicit EntryPacker(bool frames) : m_frames(frames) {}

    // Stored when the bytes are in a compressed format already, or `method`
    // would save less than a thirty-second of them; compressed otherwise:
    // deflate with libdeflate's level 6 (bench/pack.sh measures it against
    // zip), the other methods at their levels in EntryPacker.cpp.
    PackedEntry Pack(std::string name, std::string bytes, PackMethod method);

private:
    // Whether an entry of `size` bytes in `method` is packed in frames.
    bool InFrames(PackMethod method, std::uint64_t size) const;
    // The compressed bytes, or empty when the method failed; a frame table
    // that goes in the central header into `centralExtra`.
    std::string Compress(const std::string& bytes, PackMethod method, std::string& centralExtra);
    std::string Deflate(const std::string& bytes);
    std::string DeflateFrames(const std::string& bytes, std::string& centralExtra);
    std::string Zstd(const std::string& bytes);
    std::string ZstdFrames(const std::string& bytes);
    std::string Zstd(const char* bytes, std::size_t size);

    struct Free
    {
        void operator()(libdeflate_compressor* compressor) const;
        void operator()(ZSTD_CCtx_s* context) const;
    };
    bool m_frames;
    std::unique_ptr<libdeflate_compressor, Free> m_deflate;
    std::unique_ptr<ZSTD_CCtx_s, Free> m_zstd;
};
