#pragma once

#include "RegularFile.hpp"

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
// belongs to an archive with junk before it.
std::optional<ArchiveDirectory> FindDirectory(const RegularFile& file);

// What the central directory records for one entry, Zip64 placeholders
// resolved from the entry's Zip64 field.
struct ArchiveEntry
{
    std::string name; // as stored, every byte of it
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeader = 0; // position in the file, junk before the archive included
};

// Stored names this long or longer never match a lookup.
constexpr std::size_t MaxEntryNameLength = 255;

// The one case folding of lookups: ASCII a-z to A-Z, nothing else.
inline unsigned char FoldAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Finds the first entry named `name`, ASCII letters compared without regard to
// case, in central-directory order. Names of 256 bytes or more never match; as
// in minizip, stored names end at a NUL. The directory is read in pieces and
// scanned in memory, where minizip's own search would parse every header
// through its I/O hooks.
// `zip` is minizip's handle on the same archive, without its hidden prefix:
// the entry found is made its current file, and minizip must read the same
// central header (sizes compared once resolved, whether or not this platform's
// minizip resolves Zip64 fields itself). Where the entry's data is, is for the
// caller to find from its local header: minizip is never asked.
std::optional<ArchiveEntry> LocateEntry(const RegularFile& file, const ArchiveDirectory& directory, unzFile zip,
                                        const std::string& name);
