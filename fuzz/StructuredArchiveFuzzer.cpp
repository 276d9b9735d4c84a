// The fuzzer's bytes choose the entries of an archive (names, payloads,
// methods, flags) and the lies in its fields; the archive is written with the
// field-level writer and looked up. A success must return exactly the payload
// of the first entry whose name matches, ignoring ASCII case. Last, they may
// choose an honest patch archive mounted over it: where the patch's first
// match is in a method the loader reads (every method written here but
// PPMd's number), the patch serves it; otherwise the lookup goes
// on to the first archive as before. Every name ListAssets lists is found by
// FindAsset, or matched an entry that a check refused.
#include "Compress.hpp"
#include "FileData.hpp"
#include "FramedData.hpp"
#include "FuzzArchive.hpp"
#include "LookupReport.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

using namespace assetloader;

namespace
{
const std::string LongName255 = "Data/" + std::string(250, 'x');
const std::string LongName256 = "Data/" + std::string(251, 'x');
// What the 256-byte name grows by, the last choice made (see Stretch).
const std::size_t Stretches[] = {0, 1, 44, 3840}; // to 257, 300 and 4096 bytes

const char* const Names[] = {
    "Data/test.png",
    "data/TEST.PNG",
    "Data/Test.png",
    "Data/A Cut Above The Rest.ttf",
    "DATA/a cut above the rest.TTF",
    "Data/32084__Zelvo__Orchestral_5of5.ogg",
    "Data/sub/../test.png",
    "Data\\test.png",
    "test.png",
    "Data/test.png.bak",
    "Data/",
    "",
    nullptr,
    nullptr,
};

std::string PickName(FuzzedDataProvider& in)
{
    const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(Names) - 1);
    if (Names[pick])
        return Names[pick];
    return pick == std::size(Names) - 2 ? LongName255 : LongName256;
}

// Longer names than LongName256, chosen after every other choice, so that an
// input saved before there were any still makes the archive it made as long
// as it chooses 0 here, as one that runs out of bytes does. Every 256-byte
// name, the wanted one too, grows alike; false when none grew.
bool Stretch(FuzzedDataProvider& in, RawArchive& archive, std::string& wanted)
{
    const std::size_t by = Stretches[in.ConsumeIntegralInRange<std::size_t>(0, std::size(Stretches) - 1)];
    if (by == 0)
        return false;
    bool grew = false;
    for (RawEntry& entry : archive.entries)
        if (entry.name == LongName256)
        {
            entry.name += std::string(by, 'x');
            grew = true;
        }
    if (wanted == LongName256)
        wanted += std::string(by, 'x');
    return grew;
}

// Where in an entry's bytes its frame table is: the deflate frame field in the
// central extra field, past its header; the Zstandard seek table at the end
// of the data; for xz the index, also at the end. Empty when there is none.
std::string* TableBytes(RawEntry& entry, std::size_t& from)
{
    if (entry.method == 8)
    {
        from = 4;
        return entry.extra && entry.extra->size() > from ? &*entry.extra : nullptr;
    }
    const std::size_t tail = entry.method == 93 ? 17 : 64;
    if (!entry.data || entry.data->size() < tail)
        return nullptr;
    from = entry.data->size() - tail;
    return &*entry.data;
}

// Entries packed in small frames, chosen after every other choice (see
// Stretch), so that inputs saved before there were any make the same
// archive: 0 entries when the bytes run out. Each is an entry's payload,
// or that payload repeated to a megabyte and more, which a whole load decodes
// frame by frame on the pool, in deflate, Zstandard or xz, maybe with one lie
// in its frame table or a frame. The payload stays what the entry holds.
bool PackInFrames(FuzzedDataProvider& in, RawArchive& archive)
{
    const int count = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < count; ++i)
    {
        RawEntry& entry = archive.entries[in.ConsumeIntegralInRange<std::size_t>(0, archive.entries.size() - 1)];
        const std::uint16_t methods[] = {8, 93, 95};
        entry.method = methods[in.ConsumeIntegralInRange<std::size_t>(0, std::size(methods) - 1)];
        if (in.ConsumeIntegralInRange(0, 3) == 0)
        {
            const std::string unit = entry.content.empty() ? std::string("x") : entry.content;
            const std::size_t size = (std::size_t{1} << 20) + in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
            entry.content.reserve(size);
            while (entry.content.size() < size)
                entry.content += unit;
            entry.content.resize(size);
        }
        // Small frames, but few enough for the deflate frame field to list.
        const std::uint32_t sizes[] = {1, 512, 4096, 16384};
        const std::uint32_t frameSize = std::max(sizes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(sizes) - 1)],
                                                 static_cast<std::uint32_t>(entry.content.size() / 256 + 1));
        std::string extra;
        const bool indexOnly = entry.method == 95 && in.ConsumeBool();
        entry.data = indexOnly ? XzBlocks(entry.content, frameSize)
                               : CompressInFrames(entry.method, entry.content, frameSize, extra, in.ConsumeBool());
        entry.extra.reset();
        if (!extra.empty())
        {
            // The Zip64 field ZipBuilder would write, before the frame field.
            std::string zip64;
            if (entry.zip64)
            {
                PutLittle(zip64, entry.content.size(), 8);
                PutLittle(zip64, entry.data->size(), 8);
                zip64 = ExtraField(1, 16, zip64);
            }
            entry.extra = zip64 + extra;
            if (in.ConsumeBool())
                *entry.extra += ExtraField(0x7075, 5, "\1abcd"); // a field of another writer's after it
        }
        std::size_t from = 0;
        switch (in.ConsumeIntegralInRange(0, 3))
        {
        case 1: // four bytes of the table (a start, a size, the count) set to any value
            if (std::string* table = TableBytes(entry, from))
            {
                const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(from, table->size() - 1);
                const auto value = in.ConsumeIntegral<std::uint32_t>();
                for (std::size_t k = 0; k < 4 && at + k < table->size(); ++k)
                    (*table)[at + k] = static_cast<char>(value >> 8 * k);
            }
            break;
        case 2: // a byte of the data flipped: a frame that does not decode, or not to its piece
            if (!entry.data->empty())
                (*entry.data)[in.ConsumeIntegralInRange<std::size_t>(0, entry.data->size() - 1)] ^=
                    static_cast<char>(in.ConsumeIntegralInRange(1, 255));
            break;
        case 3: // the data cut short, by a frame's worth or less
            entry.data->resize(entry.data->size() -
                               std::min(entry.data->size(), in.ConsumeIntegralInRange<std::size_t>(1, frameSize)));
            break;
        default: break;
        }
    }
    return count > 0;
}

// A name as a lookup compares it: ASCII letters folded, and a backslash (as
// some Windows tools store one) taken for a slash.
std::string Fold(std::string name)
{
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c == '\\')
            c = '/';
    return name;
}

template <class T> std::optional<T> MaybeLie(FuzzedDataProvider& in)
{
    if (!in.ConsumeBool())
        return std::nullopt;
    return in.ConsumeIntegral<T>();
}

// The name the directory records, once a lie about its length is applied; null
// when that length reaches past the name, into bytes no wanted name matches.
std::optional<std::string> RecordedName(const RawEntry& entry)
{
    if (!entry.nameLength || *entry.nameLength == entry.name.size())
        return entry.name;
    if (*entry.nameLength > entry.name.size())
        return std::nullopt;
    return entry.name.substr(0, *entry.nameLength);
}
// An honest archive of one to three entries, maybe mounted over the first,
// with or without a prefix: the payload the patch must serve `wanted` with,
// or null when it has no readable first match for it (or is not mounted).
std::optional<std::string> MountPatch(FuzzedDataProvider& in, const std::string& wanted)
{
    if (!in.ConsumeBool())
        return std::nullopt;
    RawArchive patch;
    const int count = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < count; ++i)
    {
        RawEntry entry(PickName(in), "patch " + in.ConsumeRandomLengthString(64));
        const std::uint16_t methods[] = {0, 8, 12, 14, 93, 95, 98};
        entry.method = methods[in.ConsumeIntegralInRange<std::size_t>(0, std::size(methods) - 1)];
        patch.entries.push_back(std::move(entry));
    }
    std::ofstream(FuzzPatchPath(), std::ios::binary | std::ios::trunc) << BuildZip(patch);
    const char* const prefixes[] = {"", "Data/", "data/sub/"};
    const std::string prefix = prefixes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(prefixes) - 1)];
    if (!Mount(FuzzPatchPath(), prefix))
        std::abort(); // an honest archive
    const std::string normal = NormalizeArchivePath(wanted);
    if (Fold(normal.substr(0, prefix.size())) != Fold(prefix))
        return std::nullopt;
    const std::string folded = Fold(normal.substr(prefix.size()));
    if (!folded.empty() && folded.back() == '/')
        return std::nullopt; // a folder's name, which no place serves
    for (const RawEntry& entry : patch.entries)
        if (entry.name.size() <= 255 && Fold(entry.name) == folded)
            return entry.method == 98 ? std::nullopt : std::optional<std::string>(entry.content);
    return std::nullopt;
}

// Whatever happened, the next input starts with nothing mounted.
struct Unmounted
{
    ~Unmounted()
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
    }
};

// A listing reads names only: what it lists, a lookup finds, unless a check
// made before the data refused the entry it matched. The root and all of
// "Data/": the working directory's folders are not listed through.
void ExpectListedNamesFound()
{
    for (const bool recursive : {false, true})
        for (const std::string& listed : ListAssets(recursive ? "Data" : "", recursive))
        {
            if (listed.back() == '/' || FindAsset(listed))
                continue;
            const LookupReport why = ExplainLookup(listed);
            if (std::none_of(why.places.begin(), why.places.end(), [](const PlaceReport& p) { return p.matched; }))
                std::abort();
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    RawArchive archive;
    const int count = in.ConsumeIntegralInRange(1, 5);
    for (int i = 0; i < count; ++i)
    {
        RawEntry entry(PickName(in), in.ConsumeRandomLengthString(4096));
        // Every method is written for real (ZipBuilder compresses 12, 14, 93
        // and 95 too); 98 and 99 are written as they are and refused.
        const std::uint16_t methods[] = {0, 8, 8, 12, 14, 93, 95, 98, 99};
        entry.method = methods[in.ConsumeIntegralInRange<std::size_t>(0, std::size(methods) - 1)];
        entry.flags = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>() : 0;
        entry.zip64 = in.ConsumeBool();
        if (in.ConsumeIntegralInRange(0, 3) == 0)
        {
            // One lie at most about the content's whereabouts, so that a CRC
            // that lies can never vouch for other bytes.
            switch (in.ConsumeIntegralInRange(0, 2))
            {
            case 0: entry.crc = in.ConsumeIntegral<std::uint32_t>(); break;
            case 1: entry.data = in.ConsumeRandomLengthString(4096); break;
            default: entry.localOffset = in.ConsumeIntegral<std::uint32_t>(); break;
            }
        }
        if (in.ConsumeIntegralInRange(0, 3) == 0)
        {
            entry.compressedSize = MaybeLie<std::uint32_t>(in);
            entry.uncompressedSize = MaybeLie<std::uint32_t>(in);
            entry.nameLength = MaybeLie<std::uint16_t>(in);
            entry.localSignature = MaybeLie<std::uint32_t>(in);
            entry.localMethod = MaybeLie<std::uint16_t>(in);
            entry.localCrc = MaybeLie<std::uint32_t>(in);
            entry.localNameLength = MaybeLie<std::uint16_t>(in);
            entry.localExtraLength = MaybeLie<std::uint16_t>(in);
            entry.zip64UncompressedSize = MaybeLie<std::uint64_t>(in);
            entry.zip64CompressedSize = MaybeLie<std::uint64_t>(in);
        }
        archive.entries.push_back(std::move(entry));
    }
    if (in.ConsumeBool())
        archive.prefix = in.ConsumeRandomLengthString(64);
    archive.entryCount = MaybeLie<std::uint16_t>(in);
    if (in.ConsumeIntegralInRange(0, 7) == 0)
    {
        archive.directorySize = MaybeLie<std::uint32_t>(in);
        archive.directoryOffset = MaybeLie<std::uint32_t>(in);
    }
    std::string bytes = BuildZip(archive);
    std::optional<std::size_t> cut;
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        cut = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
    std::string wanted = PickName(in);
    // Both choices made, whichever changed the archive.
    const bool stretched = Stretch(in, archive, wanted);
    if (PackInFrames(in, archive) || stretched)
        bytes = BuildZip(archive);
    if (cut)
        bytes.resize(std::min(*cut, bytes.size()));
    WriteFuzzArchive(bytes);
    const std::optional<std::string> patched = MountPatch(in, wanted);
    const Unmounted unmounted;

    std::size_t got = 0;
    const std::unique_ptr<char[]> result(OpenFile(wanted, got));
    // LoadAsset decides as OpenFile does and reads after the lock: the same answer.
    const Asset loaded = LoadAsset(wanted);
    if (static_cast<bool>(loaded) != (result != nullptr) ||
        (result && (loaded.size != got || std::memcmp(loaded.bytes.get(), result.get(), got + 1) != 0)))
        std::abort();
    // The report runs the same lookup: it says served exactly when OpenFile
    // serves, and then the same size.
    const LookupReport report = ExplainLookup(wanted);
    if (report.served != (result != nullptr) || (result && report.size != got))
        std::abort();
    const PlaceReport& last = report.places.back();
    // Checking the whole archive reads the matched entry the same way.
    if (last.matched)
    {
        const ArchiveVerdict verdict = CheckArchive(FuzzArchivePath());
        // An archive that check refuses whole (minizip cannot read it)
        // refuses the lookup by the same check.
        if (verdict.archive != Refusal::None && (report.served || last.refusal != verdict.archive))
            std::abort();
        // An entry whose data overlaps another's is not read by the check.
        const auto& entries = verdict.entries;
        if (verdict.archive == Refusal::None &&
            (last.matchedIndex >= entries.size() ||
             (!entries[last.matchedIndex].overlaps &&
              entries[last.matchedIndex].refusal != (report.served ? Refusal::None : last.refusal))))
            std::abort();
    }
    ExpectListedNamesFound();
    if (patched)
    {
        if (!result || std::string(result.get(), got) != *patched)
            std::abort();
        return 0;
    }
    if (!result)
        return 0;
    // A success: the payload of the first entry whose recorded name matches.
    // A lie about a name's length moves where the next header is read from,
    // and can hide the entries after it (a length that reaches exactly over
    // them); past such a lie, the payload of any matching entry is right.
    const std::string folded = Fold(NormalizeArchivePath(wanted));
    const std::string served(result.get(), got);
    if (result[got] != 0)
        std::abort();
    bool hidden = false;
    for (const RawEntry& entry : archive.entries)
    {
        const auto name = RecordedName(entry);
        if (name && name->size() <= 255 && Fold(*name) == folded && (served == entry.content || !hidden))
        {
            // Sizes and a CRC that all lie alike describe a shorter entry, a
            // prefix of the payload (all of them 0: an empty one).
            const bool sizesLie = entry.compressedSize || entry.uncompressedSize || entry.localUncompressedSize ||
                                  entry.zip64CompressedSize || entry.zip64UncompressedSize;
            if (served != entry.content && !(sizesLie && entry.content.compare(0, served.size(), served) == 0))
                std::abort();
            return 0;
        }
        hidden = hidden || entry.nameLength.has_value();
    }
    std::abort(); // served bytes that no matching entry has
}
