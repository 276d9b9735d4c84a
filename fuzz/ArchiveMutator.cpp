#include "ArchiveMutator.hpp"

#include "Compress.hpp"
#include "FramedData.hpp"
#include "ZipBuilder.hpp"
#include "ZipPieces.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <utility>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace
{
// The methods the loader reads, which Compress writes; libzip reads the first
// three.
const std::uint16_t Methods[] = {0, 8, 12, 14, 93, 95};

bool OneIn(std::minstd_rand& random, unsigned n)
{
    return random() % n == 0;
}

std::size_t Pick(std::minstd_rand& random, std::size_t n)
{
    return static_cast<std::size_t>(random() % n);
}

// libFuzzer's own mutation of one piece, which may grow by `room` bytes.
std::string MutateBytes(std::string piece, std::size_t room)
{
    const std::size_t size = piece.size();
    piece.resize(size + std::max<std::size_t>(room, 1));
    piece.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(piece.data()), size, piece.size()));
    return piece;
}

// The same for a record of fixed size, cut or padded back to it.
std::string MutateFixed(std::string record)
{
    const std::size_t size = record.size();
    record = MutateBytes(std::move(record), 1);
    record.resize(size, '\0');
    return record;
}

// A value for a field: next to the old one, at an edge, or any.
std::uint64_t Nearby(std::uint64_t value, std::minstd_rand& random)
{
    switch (Pick(random, 6))
    {
    case 0: return value + 1;
    case 1: return value - 1;
    case 2: return 0;
    case 3: return 0xffffffff;
    case 4: return value ^ std::uint64_t{1} << Pick(random, 32);
    default: return random();
    }
}

// New content for the entry (its old data's bytes mutated), compressed in
// `method`, with its CRC and sizes recorded to match.
void Recompress(ZipPiecesOfEntry& entry, std::uint16_t method)
{
    const std::string content = MutateBytes(entry.data, 64);
    entry.data = Compress(method, content);
    SetBothHeaders(entry, EntryField::Method, method);
    SetBothHeaders(entry, EntryField::Crc, Crc32(content));
    SetBothHeaders(entry, EntryField::CompressedSize, entry.data.size());
    SetBothHeaders(entry, EntryField::UncompressedSize, content.size());
}

std::uint64_t Little(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int k = size - 1; k >= 0; --k)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

void SetLittle(std::string& bytes, std::size_t at, int size, std::uint64_t value)
{
    for (int k = 0; k < size; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> 8 * k);
}

// The extra fields without any of `id` (a list that stops holding together
// is kept from there on as it is).
std::string WithoutField(const std::string& extra, std::uint16_t id)
{
    std::string kept;
    std::size_t at = 0;
    for (; at + 4 <= extra.size();)
    {
        const std::size_t end = at + 4 + Little(extra, at + 2, 2);
        if (end > extra.size())
            break;
        if (Little(extra, at, 2) != id)
            kept.append(extra, at, end - at);
        at = end;
    }
    return kept + extra.substr(at);
}

// Where the deflate frame field's data is among the central extra fields, or
// npos; its size in `size`.
std::size_t FrameFieldAt(const std::string& extra, std::size_t& size)
{
    for (std::size_t at = 0; at + 4 <= extra.size();)
    {
        size = Little(extra, at + 2, 2);
        if (at + 4 + size > extra.size())
            return std::string::npos;
        if (Little(extra, at, 2) == FrameFieldId)
            return at + 4;
        at += 4 + size;
    }
    return std::string::npos;
}

// The entry's frames: its content (its old data's bytes mutated, now and
// then repeated to a megabyte and more, which a whole load decodes on the
// pool) packed in small frames of deflate, Zstandard or xz with their table;
// or, where it has a table, one field of it changed (a deflate frame field's
// frame size or a start, a seek table's size or count), or a byte at a
// frame's start. The CRC and sizes keep describing the content, so that a
// table that lies must still serve it or refuse it.
void MutateFrames(ZipPiecesOfEntry& entry, std::minstd_rand& random)
{
    std::size_t fieldSize = 0;
    const std::size_t field = FrameFieldAt(entry.extra, fieldSize);
    const bool seekTable = entry.data.size() >= 17 && Little(entry.data, entry.data.size() - 4, 4) == SeekableMagic;
    if (field != std::string::npos && fieldSize >= 5 && !OneIn(random, 3))
    {
        // The version byte, the frame size or one start.
        const std::size_t starts = (fieldSize - 5) / 8;
        const std::size_t which = Pick(random, starts + 2);
        if (which == 0)
            entry.extra[field] = static_cast<char>(Nearby(static_cast<unsigned char>(entry.extra[field]), random));
        else if (which == 1)
            SetLittle(entry.extra, field + 1, 4, Nearby(Little(entry.extra, field + 1, 4), random));
        else
        {
            const std::size_t at = field + 5 + 8 * (which - 2);
            SetLittle(entry.extra, at, 8, Nearby(Little(entry.extra, at, 8), random));
        }
        return;
    }
    if (seekTable && !OneIn(random, 3))
    {
        // A frame's compressed or content size, the count or the descriptor.
        const std::size_t end = entry.data.size();
        const std::size_t which = Pick(random, std::min<std::size_t>((end - 9) / 4, 16) + 1);
        if (which == 0)
            entry.data[end - 5] = static_cast<char>(Nearby(static_cast<unsigned char>(entry.data[end - 5]), random));
        else
            SetLittle(entry.data, end - 9 - 4 * (which - 1), 4,
                      Nearby(Little(entry.data, end - 9 - 4 * (which - 1), 4), random));
        return;
    }
    if (!entry.data.empty() && OneIn(random, 4))
    {
        entry.data[Pick(random, entry.data.size())] ^= static_cast<char>(1 + Pick(random, 255));
        return;
    }
    std::string content = MutateBytes(entry.data.substr(0, 256), 64);
    if (OneIn(random, 2))
    {
        const std::string unit = content.empty() ? std::string("x") : content;
        const std::size_t size = (std::size_t{1} << 20) + Pick(random, 1 << 16);
        while (content.size() < size)
            content += unit;
        content.resize(size);
    }
    const std::uint16_t methods[] = {8, 93, 95};
    const std::uint16_t method = methods[Pick(random, std::size(methods))];
    const std::uint32_t sizes[] = {512, 4096, 8192, 16384};
    const auto frameSize =
        std::max(sizes[Pick(random, std::size(sizes))], static_cast<std::uint32_t>(content.size() / 256 + 1));
    std::string frameField;
    entry.data = CompressInFrames(method, content, frameSize, frameField, OneIn(random, 8));
    entry.extra = WithoutField(entry.extra, FrameFieldId) + frameField;
    SetBothHeaders(entry, EntryField::Method, method);
    SetBothHeaders(entry, EntryField::Crc, Crc32(content));
    SetBothHeaders(entry, EntryField::CompressedSize, entry.data.size());
    SetBothHeaders(entry, EntryField::UncompressedSize, content.size());
}

std::string PickName(const std::vector<std::string>& names, std::minstd_rand& random)
{
    return names[Pick(random, names.size())];
}

// One piece of the archive changed. The entry's pieces may be left
// disagreeing with each other (that is hostile too), but the choices lean to
// ones both readers take: names the lookups ask for, the local header
// following the central one, data whose CRC and sizes are recorded.
void MutatePieces(ZipPieces& pieces, const std::vector<std::string>& names, std::minstd_rand& random)
{
    std::vector<ZipPiecesOfEntry>& entries = pieces.entries;
    const std::size_t which = Pick(random, entries.size());
    ZipPiecesOfEntry& entry = entries[which];
    switch (Pick(random, 13))
    {
    case 0: // the data as bytes, its compressed size made to follow; a stored entry's content whole
        entry.data = MutateBytes(entry.data, 64);
        SetBothHeaders(entry, EntryField::CompressedSize, entry.data.size());
        if (CentralField(entry, EntryField::Method) == 0 && OneIn(random, 2))
        {
            SetBothHeaders(entry, EntryField::Crc, Crc32(entry.data));
            SetBothHeaders(entry, EntryField::UncompressedSize, entry.data.size());
        }
        return;
    case 1:
    case 2: // new content in its method, or now and then in another
    {
        auto method = static_cast<std::uint16_t>(CentralField(entry, EntryField::Method));
        if (OneIn(random, 4) || std::find(std::begin(Methods), std::end(Methods), method) == std::end(Methods))
            method = Methods[Pick(random, std::size(Methods))];
        Recompress(entry, method);
        return;
    }
    case 3: // the name: one a lookup asks for, or the old one mutated
    {
        const std::string name = OneIn(random, 2) ? PickName(names, random) : MutateBytes(entry.name, 16);
        if (!OneIn(random, 8))
            entry.localName = name;
        entry.name = name;
        return;
    }
    case 4: // a field that both headers record, set alike in both
    {
        const auto field = static_cast<EntryField>(Pick(random, 5));
        std::uint64_t value = Nearby(CentralField(entry, field), random);
        if (field == EntryField::Method && OneIn(random, 2))
            value = Methods[Pick(random, std::size(Methods))];
        if (field == EntryField::Flags)
            value = CentralField(entry, field) ^ std::uint64_t{1} << Pick(random, 16);
        SetBothHeaders(entry, field, value);
        return;
    }
    case 5: // one header's fixed fields as bytes
        if (OneIn(random, 2))
            entry.central = MutateFixed(entry.central);
        else
            entry.local = MutateFixed(entry.local);
        return;
    case 6: // the extra fields, or Zip64 sizes and offset
        if (OneIn(random, 4))
            MakeZip64(entry, OneIn(random, 2));
        else if (OneIn(random, 2))
            entry.extra = MutateBytes(entry.extra, 32);
        else
            entry.localExtra = MutateBytes(entry.localExtra, 32);
        return;
    case 7: // a comment, or the bytes before the archive
        switch (Pick(random, 3))
        {
        case 0: entry.comment = MutateBytes(entry.comment, 32); return;
        case 1: pieces.comment = MutateBytes(pieces.comment, 32); return;
        default: pieces.prefix = MutateBytes(pieces.prefix, 32); return;
        }
    case 8: // the entries: one copied elsewhere (a second entry of a name), dropped or swapped
    {
        const std::size_t other = Pick(random, entries.size() + 1);
        if (OneIn(random, 2))
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(other), ZipPiecesOfEntry(entry));
        else if (entries.size() > 1 && OneIn(random, 2))
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(which));
        else
            std::swap(entry, entries[std::min(other, entries.size() - 1)]);
        return;
    }
    case 9: // the end records: Zip64 or not, or their fixed fields as bytes
        if (OneIn(random, 2))
            SetZip64End(pieces, pieces.zip64End.empty());
        else if (pieces.zip64End.empty() || OneIn(random, 2))
            pieces.end = MutateFixed(pieces.end);
        else
            pieces.zip64End = MutateFixed(pieces.zip64End);
        return;
    case 10: // the entry's frames, or their table
        MutateFrames(entry, random);
        return;
    default: // the entry made whole under a name a lookup asks for, often in a method libzip reads
             // too; mostly the archive made one that libzip opens (no junk before it, every central
             // extra field a list of fields): what reaches the comparison
        entry.name = PickName(names, random);
        SetBothHeaders(entry, EntryField::Flags, CentralField(entry, EntryField::Flags) & ~std::uint64_t{1});
        MatchLocalHeader(entry);
        Recompress(entry, OneIn(random, 2) ? Methods[Pick(random, 3)] : Methods[Pick(random, std::size(Methods))]);
        if (OneIn(random, 4))
            return;
        pieces.prefix.clear();
        for (ZipPiecesOfEntry& each : entries)
            CutExtraFields(each.extra);
        return;
    }
}

} // namespace

std::size_t MutateArchive(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed,
                          const std::vector<std::string>& names)
{
    std::minstd_rand random(seed);
    if (OneIn(random, 3))
        return LLVMFuzzerMutate(data, size, maxSize);
    std::optional<ZipPieces> pieces = SplitZip(std::string(reinterpret_cast<const char*>(data), size));
    if (!pieces)
        return LLVMFuzzerMutate(data, size, maxSize);
    MutatePieces(*pieces, names, random);
    // The index asset-tool pack writes, mostly where there was one.
    const bool withIndex = pieces->indexed ? !OneIn(random, 8) : OneIn(random, 8);
    const std::string mutant = JoinZip(*pieces, withIndex);
    if (mutant.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, mutant.data(), mutant.size());
    return mutant.size();
}
