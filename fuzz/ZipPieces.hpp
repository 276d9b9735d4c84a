#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An archive cut into the pieces the raw fuzzer's mutator changes one at a
// time, and written back with every length, offset and count that locates a
// piece made true again: the name, extra and comment lengths, the local
// headers' offsets, the directory's size, offset and count, the Zip64
// locator's offset. Nothing else is touched, so lies in any other field (a
// CRC, a size, a method, a local header that disagrees) survive the round
// trip. The fixed parts of the records are kept as their bytes.

struct ZipPiecesOfEntry
{
    std::string local; // the local header's 30 fixed bytes
    std::string localName;
    std::string localExtra;
    std::string data;       // the bytes the central compressed size covers, or as many as the file holds
    std::string descriptor; // the data descriptor after them, where the central flags announce one
    std::string central;    // the central header's 46 fixed bytes
    std::string name;
    std::string extra;
    std::string comment;
};

struct ZipPieces
{
    std::string prefix; // bytes before the archive, by which its recorded positions are shifted
    std::vector<ZipPiecesOfEntry> entries;
    std::string zip64End;     // the Zip64 end record, its extensible data included; empty when there is none
    std::string zip64Locator; // its 20-byte locator, when there is a Zip64 end record
    std::string end;          // the end record's 22 fixed bytes
    std::string comment;
    bool indexed = false; // a lookup index trailer stood right before the directory
};

// The pieces of `bytes`, found as the loader finds them (the last end record,
// a Zip64 end record through its locator, the shift by junk before the
// archive), then every central header up to the end records whatever count
// they give. A local header that is not in the file is made from its central
// header (MatchLocalHeader), with no data. Null when there is no end record
// or no central header.
std::optional<ZipPieces> SplitZip(const std::string& bytes);

// Whether readers whose rules differ from the loader's find its central
// directory: the file holds one end record signature (libzip takes, of
// several, the one whose directory spans most of the file; the loader the
// last), and the end records find the directory where they record it, a
// Zip64 end record where its locator records it (libzip shifts no position
// by junk before the archive).
bool PlainDirectory(const std::string& bytes);

// The archive again, with a lookup index before its directory, as asset-tool
// pack writes one, or none.
std::string JoinZip(const ZipPieces& pieces, bool withIndex);

// The fields both headers record, set alike in both: in the Zip64 field where
// the header's own field is a placeholder, and in the data descriptor too.
enum class EntryField
{
    Flags,
    Method,
    Crc,
    CompressedSize,
    UncompressedSize,
};
std::uint64_t CentralField(const ZipPiecesOfEntry& entry, EntryField field);
void SetBothHeaders(ZipPiecesOfEntry& entry, EntryField field, std::uint64_t value);

// The local header made to say what the central one says, its name and its
// sizes (in a Zip64 field of its own where the central ones are
// placeholders), with no other extra field.
void MatchLocalHeader(ZipPiecesOfEntry& entry);

// An extra field cut where its list of fields stops holding together: libzip
// refuses a whole archive over one such list.
void CutExtraFields(std::string& extra);

// Both headers made to record sizes as 0xFFFFFFFF and keep the real ones in a
// new Zip64 field placed first in their extra fields; the central local-header
// offset too, if asked. Nothing when the sizes are placeholders already.
void MakeZip64(ZipPiecesOfEntry& entry, bool offsetToo);

// A Zip64 end record and its locator put before the end record, whose own
// fields then become placeholders, as `zip -fz` writes them; or taken away,
// the end record's fields then made true by JoinZip.
void SetZip64End(ZipPieces& pieces, bool present);
