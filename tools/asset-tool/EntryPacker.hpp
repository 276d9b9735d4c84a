#pragma once

#include "ZipArchiveWriter.hpp"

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

// Turns a file's bytes into its entry. One per thread: the compressors keep
// their state between calls.
class EntryPacker
{
public:
    // libdeflate's level 6 for Deflate (bench/pack.sh measures it against
    // zip); the other methods at their levels in EntryPacker.cpp.
    explicit EntryPacker(PackMethod method);

    // Stored when the bytes are in a compressed format already, or the method
    // would save less than a thirty-second of them; compressed otherwise.
    PackedEntry Pack(std::string name, std::string bytes);

private:
    // The compressed bytes, or empty when the method failed.
    std::string Compress(const std::string& bytes);

    struct Free
    {
        void operator()(libdeflate_compressor* compressor) const;
        void operator()(ZSTD_CCtx_s* context) const;
    };
    PackMethod m_method;
    std::unique_ptr<libdeflate_compressor, Free> m_deflate;
    std::unique_ptr<ZSTD_CCtx_s, Free> m_zstd;
};
