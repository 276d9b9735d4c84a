#pragma once

#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"

#include <cstdint>

namespace assetloader::detail
{
// Where the central directory is. Junk before the archive (a self-extractor
// stub) shifts every position the archive records by Junk().
struct ArchiveDirectory
{
    std::uint64_t start = 0;  // where the first entry header really is
    std::uint64_t offset = 0; // where the archive says it is
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    // What minizip is shown of the file, from `viewStart` to `viewEnd`. Not
    // all of the junk before the archive: minizip finds a Zip64 end record
    // only where the locator says, which junk has moved. Nothing after the end
    // record: minizip takes the last Zip64 locator signature it sees for the
    // real one, and the comment may hold one.
    std::uint64_t viewStart = 0;
    std::uint64_t viewEnd = 0;

    std::uint64_t Junk() const { return start - offset; }
};

// The end record is the last one in the final 64 KiB, as minizip finds it; a
// Zip64 end record counts only when its locator stands right before it. A
// Zip64 end record not where its locator says, but right before the locator,
// belongs to an archive with junk before it. Keeps the file's last 64 KiB
// with it (RegularFile::KeepTail).
Checked<ArchiveDirectory> FindDirectory(RegularFile& file);
} // namespace assetloader::detail
