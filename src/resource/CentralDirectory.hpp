#pragma once

#include "RegularFile.hpp"

#include <minizip/unzip.h>

#include <cstdint>
#include <optional>
#include <string>

// What the central directory records for one entry. Sizes recorded as Zip64
// placeholders come from the entry's Zip64 field, which minizip 1.1 never reads
// on 64-bit systems.
struct ArchiveEntry
{
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeader = 0; // position in the file, junk before the archive included
};

// Finds the first entry named `name`, ASCII letters compared without regard to
// case, in central-directory order, and makes it minizip's current file.
// Names of 256 bytes or more never match; as in minizip, names end at a NUL.
// The directory is read in 256 KiB pieces and scanned in memory, where minizip's own
// search would parse every header through its I/O hooks. The result is checked
// against minizip's view of the same entry, so the two can never disagree on
// what is read.
std::optional<ArchiveEntry> LocateEntry(const RegularFile& file, unzFile zip, const std::string& name);
