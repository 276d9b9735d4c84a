#pragma once

#include "Checked.hpp"
#include "RegularFile.hpp"
#include "ZipFields.hpp"

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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
Checked<ArchiveDirectory> FindDirectory(const RegularFile& file);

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

// Where a central header is: bytes into the directory, and its index.
struct EntryPlace
{
    std::uint64_t position = 0;
    std::uint64_t index = 0;
};

constexpr std::size_t EntryHeaderSize = 46;

// Serves the directory a chunk at a time: a directory that claims to be huge
// costs no more memory than a real one.
class DirectoryReader
{
public:
    DirectoryReader(const RegularFile& file, const ArchiveDirectory& directory) : m_file(file), m_directory(directory)
    {
    }

    // `size` bytes from `position` on in the directory, or null past its end
    // or when the file cannot deliver them.
    const unsigned char* View(std::uint64_t position, std::size_t size)
    {
        if (position >= m_start && size <= m_length && position - m_start <= m_length - size)
            return &m_buffer[static_cast<std::size_t>(position - m_start)];
        return Refill(position, size);
    }

private:
    const unsigned char* Refill(std::uint64_t position, std::size_t size);

    const RegularFile& m_file;
    const ArchiveDirectory& m_directory;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    std::uint64_t m_start = 0;
};

// Visits the central headers in order, as minizip walks them, calling
// visit(header, place) with the whole record in view (header, name, extra
// field and comment; valid during the call only) until it returns true. A count of 0xFFFF (or 0) may have
// overflowed and is ignored: the walk then ends at the first record that is not
// a central header. Refuses with CentralHeaderBroken when a header the count
// promises is not there or runs past the directory.
template <class Visit> Refused WalkDirectory(const RegularFile& file, const ArchiveDirectory& directory, Visit visit)
{
    constexpr std::uint32_t EntrySignature = 0x02014b50;
    const bool counted = directory.entries != 0xffff && directory.entries != 0;
    DirectoryReader reader(file, directory);
    EntryPlace place;
    for (;; ++place.index)
    {
        if (counted && place.index == directory.entries)
            return {};
        const unsigned char* header = reader.View(place.position, EntryHeaderSize);
        if (!header || zip::U32(header) != EntrySignature)
            return counted ? Refused{Refusal::CentralHeaderBroken, 0} : Refused{};
        const std::size_t recordSize =
            EntryHeaderSize + zip::U16(header + 28) + zip::U16(header + 30) + zip::U16(header + 32);
        header = reader.View(place.position, recordSize);
        if (!header)
            return {Refusal::CentralHeaderBroken, 0};
        if (visit(header, place))
            return {};
        place.position += recordSize;
    }
}

// The entry recorded by the central header at `header`, placeholders
// resolved; refused when a placeholder has no value in the Zip64 field.
Checked<ArchiveEntry> ReadCentralHeader(const unsigned char* header, const ArchiveDirectory& directory);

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
// through its I/O hooks. `place` is set to where the match is.
Checked<ArchiveEntry> FindEntry(const RegularFile& file, const ArchiveDirectory& directory, const std::string& name,
                                EntryPlace& place);

// Whether minizip, just opened, counts the same entries and starts the
// directory at the same place as the loader's own reading of the end records.
Refused CheckDirectoryWithMinizip(unzFile zip, const ArchiveDirectory& directory);

// Makes the entry at `place` minizip's current file (`zip` is minizip's handle
// on the same archive, without its hidden prefix), and checks that minizip
// reads the same central header: sizes compared once resolved, whether or not
// this platform's minizip resolves Zip64 fields itself. Where the entry's data
// is, is for the caller to find from its local header: minizip is never asked.
Refused CheckWithMinizip(unzFile zip, const ArchiveDirectory& directory, EntryPlace place, const ArchiveEntry& entry);
