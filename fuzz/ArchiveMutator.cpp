#include "ArchiveMutator.hpp"

#include "Compress.hpp"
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
    switch (Pick(random, 12))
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
