#pragma once

#include "ZipArchiveWriter.hpp"

#include <memory>
#include <string>

struct libdeflate_compressor;

// Turns a file's bytes into its entry. One per thread: libdeflate's
// compressor keeps its state between calls.
class EntryPacker
{
public:
    // libdeflate's level, 1 to 12.
    explicit EntryPacker(int level);

    // Stored when the bytes are in a compressed format already, or deflate
    // would save less than a thirty-second of them; deflated otherwise.
    PackedEntry Pack(std::string name, std::string bytes);

private:
    struct Free
    {
        void operator()(libdeflate_compressor* compressor) const;
    };
    std::unique_ptr<libdeflate_compressor, Free> m_compressor;
};
