#include "ZipPieces.hpp"

#include "LookupIndex.hpp"
#include "ZipBuilder.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace
{
constexpr std::uint64_t Placeholder = 0xffffffff;
constexpr std::size_t LocalSize = 30, CentralSize = 46, EndSize = 22, LocatorSize = 20, Zip64EndSize = 56;
constexpr std::size_t IndexTrailerSize = 64;

const std::string LocalSignature("PK\x03\x04", 4), CentralSignature("PK\x01\x02", 4), EndSignature("PK\x05\x06", 4),
    Zip64EndSignature("PK\x06\x06", 4), LocatorSignature("PK\x06\x07", 4), DescriptorSignature("PK\x07\x08", 4);

// Where the fields are in the fixed parts of the headers.
namespace local
{
constexpr std::size_t Flags = 6, Method = 8, Crc = 14, Compressed = 18, Uncompressed = 22, NameLength = 26,
                      ExtraLength = 28;
}
namespace central
{
constexpr std::size_t Flags = 8, Method = 10, Crc = 16, Compressed = 20, Uncompressed = 24, NameLength = 28,
                      ExtraLength = 30, CommentLength = 32, Offset = 42;
}

std::uint64_t GetLittle(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

void SetLittle(std::string& bytes, std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

bool HasSignature(const std::string& bytes, std::uint64_t at, const std::string& signature)
{
    return at <= bytes.size() && bytes.size() - at >= 4 && bytes.compare(at, 4, signature) == 0;
}

// The Zip64 field's data in `extra` (where it starts, how long it says it
// is), found as the loader finds it: the first field with its id, in a list
// that holds together up to there.
std::optional<std::pair<std::size_t, std::size_t>> FindZip64Field(const std::string& extra)
{
    for (std::size_t at = 0; at + 4 <= extra.size();)
    {
        const auto id = GetLittle(extra, at, 2);
        const auto size = static_cast<std::size_t>(GetLittle(extra, at + 2, 2));
        if (size > extra.size() - at - 4)
            return std::nullopt;
        if (id == 0x0001)
            return std::make_pair(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

// Where the central extra field keeps the value of the placeholder at
// `field`: the uncompressed size, the compressed size and the offset, in that
// order, each only where its own field is a placeholder.
std::optional<std::size_t> CentralZip64Slot(const ZipPiecesOfEntry& entry, std::size_t field)
{
    const auto zip64 = FindZip64Field(entry.extra);
    if (!zip64)
        return std::nullopt;
    std::size_t at = zip64->first;
    for (const std::size_t before : {central::Uncompressed, central::Compressed, central::Offset})
    {
        if (before == field)
            break;
        if (GetLittle(entry.central, before, 4) == Placeholder)
            at += 8;
    }
    if (at + 8 > zip64->first + zip64->second)
        return std::nullopt;
    return at;
}

// A local Zip64 field holds both sizes, uncompressed first.
std::optional<std::size_t> LocalZip64Slot(const ZipPiecesOfEntry& entry, std::size_t field)
{
    const auto zip64 = FindZip64Field(entry.localExtra);
    if (!zip64 || zip64->second < 16)
        return std::nullopt;
    return zip64->first + (field == local::Compressed ? 8 : 0);
}

// One of the central header's 32-bit fields that Zip64 can stand in for.
std::uint64_t CentralValue(const ZipPiecesOfEntry& entry, std::size_t field)
{
    const std::uint64_t value = GetLittle(entry.central, field, 4);
    if (value != Placeholder)
        return value;
    const auto slot = CentralZip64Slot(entry, field);
    return slot ? GetLittle(entry.extra, *slot, 8) : value;
}

void SetCentralValue(ZipPiecesOfEntry& entry, std::size_t field, std::uint64_t value)
{
    if (GetLittle(entry.central, field, 4) != Placeholder)
        SetLittle(entry.central, field, value, 4);
    else if (const auto slot = CentralZip64Slot(entry, field))
        SetLittle(entry.extra, *slot, value, 8);
}

void SetLocalValue(ZipPiecesOfEntry& entry, std::size_t field, std::uint64_t value)
{
    if (GetLittle(entry.local, field, 4) != Placeholder)
        SetLittle(entry.local, field, value, 4);
    else if (const auto slot = LocalZip64Slot(entry, field))
        SetLittle(entry.localExtra, *slot, value, 8);
}

// The data descriptor's CRC (0) or sizes (1 compressed, 2 uncompressed),
// 4 or 8 bytes each as its length shows, behind an optional signature.
void SetDescriptorValue(std::string& descriptor, int which, std::uint64_t value)
{
    const std::size_t signature = HasSignature(descriptor, 0, DescriptorSignature) ? 4 : 0;
    if (descriptor.size() < signature + 12)
        return;
    const int width = descriptor.size() >= signature + 20 ? 8 : 4;
    const std::size_t at = which == 0 ? signature : signature + 4 + static_cast<std::size_t>((which - 1) * width);
    SetLittle(descriptor, at, value, which == 0 ? 4 : width);
}

// The data descriptor after an entry's data: none where the flags announce
// none, or where a header follows the data straight away (not every writer
// writes the descriptor it announces).
std::string DescriptorAt(const std::string& bytes, std::size_t at, const ZipPiecesOfEntry& entry)
{
    if (!(GetLittle(entry.central, central::Flags, 2) & 0x0008))
        return "";
    const bool signature = HasSignature(bytes, at, DescriptorSignature);
    if (!signature && (HasSignature(bytes, at, LocalSignature) || HasSignature(bytes, at, CentralSignature)))
        return "";
    const bool zip64 = GetLittle(entry.central, central::Compressed, 4) == Placeholder ||
                       GetLittle(entry.central, central::Uncompressed, 4) == Placeholder;
    return bytes.substr(at, (signature ? 4 : 0) + 4 + (zip64 ? 16 : 8));
}

// Whether central headers, one after another from `at`, end exactly at `end`.
bool HeadersRunTo(const std::string& bytes, std::size_t at, std::size_t end)
{
    while (at + CentralSize <= end && HasSignature(bytes, at, CentralSignature))
        at += CentralSize + static_cast<std::size_t>(GetLittle(bytes, at + central::NameLength, 2) +
                                                     GetLittle(bytes, at + central::ExtraLength, 2) +
                                                     GetLittle(bytes, at + central::CommentLength, 2));
    return at == end;
}

// The end record as the loader finds it: the last signature in the final
// 64 KiB with room for a record behind it, and not at position 0.
std::optional<std::size_t> EndRecordAt(const std::string& bytes)
{
    if (bytes.size() < EndSize)
        return std::nullopt;
    const std::size_t at = bytes.rfind(EndSignature, bytes.size() - EndSize);
    if (at == std::string::npos || at == 0 || bytes.size() - at > 0xffff)
        return std::nullopt;
    return at;
}

// Lengths the records keep in 16 bits.
std::string Fit(std::string piece)
{
    if (piece.size() > 0xffff)
        piece.resize(0xffff);
    return piece;
}
} // namespace

std::optional<ZipPieces> SplitZip(const std::string& bytes)
{
    const auto found = EndRecordAt(bytes);
    if (!found)
        return std::nullopt;
    const std::size_t endAt = *found;
    ZipPieces pieces;
    pieces.end = bytes.substr(endAt, EndSize);
    pieces.comment = bytes.substr(endAt + EndSize);
    std::uint64_t directorySize = GetLittle(pieces.end, 12, 4), directoryOffset = GetLittle(pieces.end, 16, 4);
    std::size_t directoryEnd = endAt;

    // A Zip64 end record where its locator says, or else right before the
    // locator (where junk put before the archive leaves it).
    if (endAt >= LocatorSize + Zip64EndSize && HasSignature(bytes, endAt - LocatorSize, LocatorSignature))
    {
        const std::size_t locatorAt = endAt - LocatorSize;
        std::uint64_t recordAt = GetLittle(bytes, locatorAt + 8, 8);
        if (recordAt > locatorAt - Zip64EndSize || !HasSignature(bytes, recordAt, Zip64EndSignature))
            recordAt = locatorAt - Zip64EndSize;
        if (HasSignature(bytes, recordAt, Zip64EndSignature))
        {
            const std::size_t at = static_cast<std::size_t>(recordAt);
            const std::uint64_t length = std::min<std::uint64_t>(12 + GetLittle(bytes, at + 4, 8), locatorAt - at);
            pieces.zip64End = bytes.substr(at, static_cast<std::size_t>(std::max<std::uint64_t>(length, Zip64EndSize)));
            pieces.zip64Locator = bytes.substr(locatorAt, LocatorSize);
            directorySize = GetLittle(pieces.zip64End, 40, 8);
            directoryOffset = GetLittle(pieces.zip64End, 48, 8);
            directoryEnd = at;
        }
    }

    // The directory ends where the end records begin; where its recorded
    // size does not lead to a central header, its recorded offset may, or
    // else the first central header from which headers run on to the end.
    std::uint64_t start = directoryEnd - std::min<std::uint64_t>(directorySize, directoryEnd);
    if (!HasSignature(bytes, start, CentralSignature) || start < directoryOffset)
        start = directoryOffset;
    if (start >= directoryEnd || !HasSignature(bytes, start, CentralSignature))
    {
        start = bytes.find(CentralSignature);
        while (start < directoryEnd && !HeadersRunTo(bytes, static_cast<std::size_t>(start), directoryEnd))
            start = bytes.find(CentralSignature, static_cast<std::size_t>(start) + 1);
        if (start >= directoryEnd)
            return std::nullopt;
    }
    pieces.indexed = start >= IndexTrailerSize && bytes.compare(start - IndexTrailerSize, 4, "ALIX") == 0;

    for (auto at = static_cast<std::size_t>(start);
         at + CentralSize <= directoryEnd && HasSignature(bytes, at, CentralSignature);)
    {
        ZipPiecesOfEntry entry;
        entry.central = bytes.substr(at, CentralSize);
        const auto nameLength = static_cast<std::size_t>(GetLittle(entry.central, central::NameLength, 2));
        const auto extraLength = static_cast<std::size_t>(GetLittle(entry.central, central::ExtraLength, 2));
        const auto commentLength = static_cast<std::size_t>(GetLittle(entry.central, central::CommentLength, 2));
        if (at + CentralSize + nameLength + extraLength + commentLength > directoryEnd)
            break;
        entry.name = bytes.substr(at + CentralSize, nameLength);
        entry.extra = bytes.substr(at + CentralSize + nameLength, extraLength);
        entry.comment = bytes.substr(at + CentralSize + nameLength + extraLength, commentLength);
        at += CentralSize + nameLength + extraLength + commentLength;
        pieces.entries.push_back(std::move(entry));
    }
    if (pieces.entries.empty())
        return std::nullopt;

    // The junk before the archive is what its directory's recorded offset is
    // short of where it stands, as the loader has it; but where a mutated
    // offset would make junk of the entries, the local headers are looked
    // for where the directory records them, unshifted.
    std::uint64_t shift = start >= directoryOffset ? start - directoryOffset : 0;
    if (!HasSignature(bytes, CentralValue(pieces.entries[0], central::Offset) + shift, LocalSignature) &&
        HasSignature(bytes, CentralValue(pieces.entries[0], central::Offset), LocalSignature))
        shift = 0;
    pieces.prefix = bytes.substr(0, static_cast<std::size_t>(shift));

    for (ZipPiecesOfEntry& entry : pieces.entries)
    {
        // A local header that is not in the file is made from the central
        // one, with no data: the other entries can still be mutated.
        const std::uint64_t localAt = CentralValue(entry, central::Offset) + shift;
        const std::size_t localName = static_cast<std::size_t>(localAt) + LocalSize;
        if (localAt > bytes.size() || bytes.size() - localAt < LocalSize ||
            GetLittle(bytes, localName - 4, 2) + GetLittle(bytes, localName - 2, 2) > bytes.size() - localName)
        {
            MatchLocalHeader(entry);
            continue;
        }
        entry.local = bytes.substr(static_cast<std::size_t>(localAt), LocalSize);
        const auto localNameLength = static_cast<std::size_t>(GetLittle(entry.local, local::NameLength, 2));
        const auto localExtraLength = static_cast<std::size_t>(GetLittle(entry.local, local::ExtraLength, 2));
        entry.localName = bytes.substr(localName, localNameLength);
        entry.localExtra = bytes.substr(localName + localNameLength, localExtraLength);
        const std::size_t dataAt = localName + localNameLength + localExtraLength;
        const std::uint64_t compressed =
            std::min<std::uint64_t>(CentralValue(entry, central::Compressed), bytes.size());
        entry.data = bytes.substr(dataAt, static_cast<std::size_t>(compressed));
        entry.descriptor = DescriptorAt(bytes, dataAt + entry.data.size(), entry);
    }
    return pieces;
}

bool PlainDirectory(const std::string& bytes)
{
    const auto endAt = EndRecordAt(bytes);
    if (!endAt || bytes.find(EndSignature) != *endAt)
        return false;
    // A Zip64 end record, where the locator right before the end record says
    // the archive has one disk, and names one where it says or right before it.
    if (*endAt >= LocatorSize && HasSignature(bytes, *endAt - LocatorSize, LocatorSignature))
    {
        const std::size_t locatorAt = *endAt - LocatorSize;
        const std::uint64_t recorded = GetLittle(bytes, locatorAt + 8, 8);
        const auto isEndAt = [&](std::uint64_t at) {
            return at <= locatorAt && locatorAt - at >= Zip64EndSize && HasSignature(bytes, at, Zip64EndSignature);
        };
        std::uint64_t recordAt = recorded;
        if (recorded == 0 || !isEndAt(recorded))
            recordAt = locatorAt >= Zip64EndSize ? locatorAt - Zip64EndSize : 0;
        if (GetLittle(bytes, locatorAt + 4, 4) == 0 && GetLittle(bytes, locatorAt + 16, 4) == 1 &&
            recordAt >= recorded && isEndAt(recordAt))
        {
            const auto at = static_cast<std::size_t>(recordAt);
            const std::uint64_t size = GetLittle(bytes, at + 40, 8), offset = GetLittle(bytes, at + 48, 8);
            if (recordAt >= size && recordAt - size >= offset)
                return recordAt == recorded && recordAt - size == offset;
        }
    }
    const std::uint64_t size = GetLittle(bytes, *endAt + 12, 4), offset = GetLittle(bytes, *endAt + 16, 4);
    return *endAt == offset + size;
}

std::string JoinZip(const ZipPieces& pieces, bool withIndex)
{
    std::string out = pieces.prefix, directory;
    std::vector<std::pair<std::size_t, std::size_t>> listed; // each central header's position and name length
    for (ZipPiecesOfEntry entry : pieces.entries)
    {
        entry.localName = Fit(entry.localName);
        entry.localExtra = Fit(entry.localExtra);
        entry.name = Fit(entry.name);
        entry.extra = Fit(entry.extra);
        entry.comment = Fit(entry.comment);
        SetLittle(entry.local, local::NameLength, entry.localName.size(), 2);
        SetLittle(entry.local, local::ExtraLength, entry.localExtra.size(), 2);
        SetLittle(entry.central, central::NameLength, entry.name.size(), 2);
        SetLittle(entry.central, central::ExtraLength, entry.extra.size(), 2);
        SetLittle(entry.central, central::CommentLength, entry.comment.size(), 2);
        SetCentralValue(entry, central::Offset, out.size() - pieces.prefix.size());
        out += entry.local + entry.localName + entry.localExtra + entry.data + entry.descriptor;
        listed.emplace_back(directory.size(), entry.name.size());
        directory += entry.central + entry.name + entry.extra + entry.comment;
    }
    const std::uint64_t count = pieces.entries.size();
    const std::string comment = Fit(pieces.comment);
    std::uint64_t directoryOffset = out.size() - pieces.prefix.size();
    if (withIndex)
    {
        std::vector<assetloader::LookupIndexEntry> entries;
        for (const auto& [position, nameLength] : listed)
            entries.push_back(
                {std::string_view(directory).substr(position + CentralSize, nameLength), position, entries.size()});
        const std::uint64_t indexSize = assetloader::LookupIndexSize(entries);
        const std::uint64_t zip64Size = pieces.zip64End.empty() ? 0 : pieces.zip64End.size() + LocatorSize;
        const std::uint64_t length = out.size() + indexSize + directory.size() + zip64Size + EndSize + comment.size();
        directoryOffset += indexSize;
        out += assetloader::LookupIndex(entries, directoryOffset, directory.size(), count, length);
    }
    out += directory;

    std::string end = pieces.end;
    if (!pieces.zip64End.empty())
    {
        std::string record = pieces.zip64End, locator = pieces.zip64Locator;
        SetLittle(record, 24, count, 8);
        SetLittle(record, 32, count, 8);
        SetLittle(record, 40, directory.size(), 8);
        SetLittle(record, 48, directoryOffset, 8);
        SetLittle(locator, 8, out.size() - pieces.prefix.size(), 8);
        out += record + locator;
    }
    // The end record's own fields, where they do not stand for the Zip64 record's.
    for (const std::size_t at : {std::size_t{8}, std::size_t{10}})
        if (GetLittle(end, at, 2) != 0xffff)
            SetLittle(end, at, count, 2);
    if (GetLittle(end, 12, 4) != Placeholder)
        SetLittle(end, 12, directory.size(), 4);
    if (GetLittle(end, 16, 4) != Placeholder)
        SetLittle(end, 16, directoryOffset, 4);
    SetLittle(end, 20, comment.size(), 2);
    return out + end + comment;
}

std::uint64_t CentralField(const ZipPiecesOfEntry& entry, EntryField field)
{
    switch (field)
    {
    case EntryField::Flags: return GetLittle(entry.central, central::Flags, 2);
    case EntryField::Method: return GetLittle(entry.central, central::Method, 2);
    case EntryField::Crc: return GetLittle(entry.central, central::Crc, 4);
    case EntryField::CompressedSize: return CentralValue(entry, central::Compressed);
    case EntryField::UncompressedSize: return CentralValue(entry, central::Uncompressed);
    }
    return 0;
}

void SetBothHeaders(ZipPiecesOfEntry& entry, EntryField field, std::uint64_t value)
{
    switch (field)
    {
    case EntryField::Flags:
        SetLittle(entry.local, local::Flags, value, 2);
        SetLittle(entry.central, central::Flags, value, 2);
        return;
    case EntryField::Method:
        SetLittle(entry.local, local::Method, value, 2);
        SetLittle(entry.central, central::Method, value, 2);
        return;
    case EntryField::Crc:
        SetLittle(entry.local, local::Crc, value, 4);
        SetLittle(entry.central, central::Crc, value, 4);
        SetDescriptorValue(entry.descriptor, 0, value);
        return;
    case EntryField::CompressedSize:
        SetLocalValue(entry, local::Compressed, value);
        SetCentralValue(entry, central::Compressed, value);
        SetDescriptorValue(entry.descriptor, 1, value);
        return;
    case EntryField::UncompressedSize:
        SetLocalValue(entry, local::Uncompressed, value);
        SetCentralValue(entry, central::Uncompressed, value);
        SetDescriptorValue(entry.descriptor, 2, value);
        return;
    }
}

void MatchLocalHeader(ZipPiecesOfEntry& entry)
{
    // From the version needed to the extra length, the local header's fields
    // are the central header's, in the same order.
    entry.local = LocalSignature + entry.central.substr(6, LocalSize - 4);
    entry.localName = entry.name;
    entry.localExtra.clear();
    if (GetLittle(entry.central, central::Compressed, 4) == Placeholder ||
        GetLittle(entry.central, central::Uncompressed, 4) == Placeholder)
    {
        std::string values;
        PutLittle(values, CentralValue(entry, central::Uncompressed), 8);
        PutLittle(values, CentralValue(entry, central::Compressed), 8);
        entry.localExtra = ExtraField(0x0001, 16, values);
        SetLittle(entry.local, local::Compressed, Placeholder, 4);
        SetLittle(entry.local, local::Uncompressed, Placeholder, 4);
    }
}

void CutExtraFields(std::string& extra)
{
    std::size_t at = 0;
    while (at + 4 <= extra.size() && GetLittle(extra, at + 2, 2) <= extra.size() - at - 4)
        at += 4 + static_cast<std::size_t>(GetLittle(extra, at + 2, 2));
    extra.resize(at);
}

void MakeZip64(ZipPiecesOfEntry& entry, bool offsetToo)
{
    if (GetLittle(entry.central, central::Compressed, 4) == Placeholder ||
        GetLittle(entry.central, central::Uncompressed, 4) == Placeholder)
        return;
    std::string values;
    PutLittle(values, CentralValue(entry, central::Uncompressed), 8);
    PutLittle(values, CentralValue(entry, central::Compressed), 8);
    entry.localExtra = ExtraField(0x0001, 16, values) + entry.localExtra;
    // An offset that is a placeholder already must move into the new field,
    // which is the one readers find first. JoinZip writes its value.
    if (offsetToo || GetLittle(entry.central, central::Offset, 4) == Placeholder)
    {
        PutLittle(values, 0, 8);
        SetLittle(entry.central, central::Offset, Placeholder, 4);
    }
    entry.extra = ExtraField(0x0001, static_cast<std::uint16_t>(values.size()), values) + entry.extra;
    for (const std::size_t at : {local::Compressed, local::Uncompressed})
        SetLittle(entry.local, at, Placeholder, 4);
    for (const std::size_t at : {central::Compressed, central::Uncompressed})
        SetLittle(entry.central, at, Placeholder, 4);
}

void SetZip64End(ZipPieces& pieces, bool present)
{
    if (present == !pieces.zip64End.empty())
        return;
    if (present)
    {
        pieces.zip64End = Zip64EndRecord(0, 0, 0);
        pieces.zip64Locator = Zip64Locator(0);
    }
    else
    {
        pieces.zip64End.clear();
        pieces.zip64Locator.clear();
    }
    const std::uint64_t fields = present ? Placeholder : 0;
    SetLittle(pieces.end, 8, fields, 2);
    SetLittle(pieces.end, 10, fields, 2);
    SetLittle(pieces.end, 12, fields, 4);
    SetLittle(pieces.end, 16, fields, 4);
}
