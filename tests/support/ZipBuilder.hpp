#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes ZIP archives field by field, so that any field can lie. Every field
// left unset is written truthfully.
struct RawEntry
{
    RawEntry(std::string entryName, std::string entryContent, std::uint16_t entryMethod = 8)
        : name(std::move(entryName)), content(std::move(entryContent)), method(entryMethod)
    {
    }

    std::string name;
    std::string content;
    std::uint16_t method = 8; // 0 stored, 8 deflated, 12/14/93/95 (Compress.hpp); others take `data` as given
    std::uint16_t flags = 0;
    std::optional<std::string> data; // the bytes after the local header; default: content, compressed by method

    // Central-directory lies.
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
    std::optional<std::uint32_t> localOffset;
    std::optional<std::uint16_t> nameLength;
    std::string comment;              // the entry's file comment
    std::optional<std::string> extra; // the central extra field, in place of the Zip64 field

    // Local-header lies.
    std::optional<std::uint32_t> localSignature;
    std::optional<std::uint16_t> localFlags;
    std::optional<std::string> localName; // bytes written in place of the name
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> localCrc;
    std::optional<std::uint32_t> localUncompressedSize;
    std::optional<std::uint16_t> localNameLength;
    std::optional<std::uint16_t> localExtraLength;
    std::optional<std::string> localExtra; // in place of the local Zip64 field

    // As streaming writers write entries: flag bit 3 set in both headers,
    // zeros for the CRC and sizes in the local header, the real ones in a
    // data descriptor after the data.
    bool dataDescriptor = false;

    // Zip64 as `zip -fz` writes it: both sizes 0xFFFFFFFF in both headers, the
    // real ones in a Zip64 field; which may lie too.
    bool zip64 = false;
    std::optional<std::uint64_t> zip64UncompressedSize;
    std::optional<std::uint64_t> zip64CompressedSize;
    // The central local-header offset 0xFFFFFFFF, the real one in the Zip64
    // field (after the sizes, if those are placeholders too).
    bool zip64Offset = false;
};

struct RawArchive
{
    std::string prefix; // junk before the archive
    std::vector<RawEntry> entries;
    std::optional<std::uint16_t> entryCount; // in the end record, both fields
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;
    std::string comment;
    // A Zip64 end record and its locator before the end record, whose fields
    // are then all placeholders, as `zip -fz` writes them.
    bool zip64End = false;
    std::uint32_t zip64Disks = 1; // the locator's total number of disks
};

std::string BuildZip(const RawArchive& archive);

// `archive` (as BuildZip writes it, with a classic end record and no comment)
// with the lookup index asset-tool pack would give it, right before its
// central directory.
std::string WithLookupIndex(const std::string& archive);

// Records as they stand at the end of an archive, for tests that assemble one
// by hand: `PutLittle` appends a little-endian field.
void PutLittle(std::string& out, std::uint64_t value, int bytes);
std::string Zip64EndRecord(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset);
std::string Zip64Locator(std::uint64_t endRecordPosition, std::uint32_t disks = 1);
// An extra field: its id, the size it declares, then `data`, however long.
std::string ExtraField(std::uint16_t id, std::uint16_t declaredSize, const std::string& data);
std::string EndRecord(std::uint16_t entries, std::uint32_t directorySize, std::uint32_t directoryOffset,
                      const std::string& comment);

// The raw deflate stream of `content`, as ZIP entries hold it; level 9 unless
// asked (level 1 is quick for large entries).
std::string Deflate(const std::string& content, int level = 9);
// Bytes that compress about as well as game assets do: runs of similar
// symbols with noise between them.
std::string AssetLikeBytes(std::size_t size, unsigned seed);
// Bytes that do not compress: every byte drawn at random.
std::string RandomBytes(std::size_t size, unsigned seed);
std::uint32_t Crc32(const std::string& content);
