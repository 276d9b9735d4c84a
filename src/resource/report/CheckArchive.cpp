#include "LookupReport.hpp"

#include "checksum/Crc32.hpp"
#include "content/Method.hpp"
#include "decode/FrameListing.hpp"
#include "decode/Frames.hpp"
#include "lookup/ReadContent.hpp"
#include "place/Place.hpp"
#include "zip/AssetLimits.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/EntryNames.hpp"
#include "zip/FrameTable.hpp"
#include "zip/IndexFormat.hpp"
#include "zip/OpenedArchive.hpp"
#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>

namespace assetloader
{
using detail::ContentLocation;

namespace
{
// The data ranges read so far, by where they start: a range is the same data
// as an earlier one, overlaps one, or stands alone.
class DataRanges
{
public:
    struct Read
    {
        std::uint64_t end;
        ContentLocation content;
        std::size_t verdict; // in ArchiveVerdict::entries
    };

    // An earlier entry whose data is this content's, or overlaps it.
    const Read* Find(const ContentLocation& content) const
    {
        if (content.compressedSize == 0)
            return nullptr;
        const std::uint64_t end = content.start + content.compressedSize;
        auto after = m_reads.lower_bound(content.start);
        if (after != m_reads.end() && after->first < end)
            return &after->second;
        if (after != m_reads.begin() && std::prev(after)->second.end > content.start)
            return &std::prev(after)->second;
        return nullptr;
    }

    void Add(const ContentLocation& content, std::size_t verdict)
    {
        if (content.compressedSize != 0)
            m_reads.emplace(content.start, Read{content.start + content.compressedSize, content, verdict});
    }

private:
    std::map<std::uint64_t, Read> m_reads;
};

bool Same(const ContentLocation& a, const ContentLocation& b)
{
    return std::tie(a.start, a.method, a.compressedSize, a.size, a.crc) ==
           std::tie(b.start, b.method, b.compressedSize, b.size, b.crc);
}

// The name a lookup through the index would take the central header in view
// for, folded: when it lies within the directory, no lookup name can be it,
// or it is not the hash `hash` files it under, none.
std::optional<std::string> LookupNameOf(const detail::zip::CandidateHeader& header, std::uint32_t hash)
{
    const std::string stored = detail::StoredName(header.bytes);
    if (detail::UnreachableName(stored))
        return std::nullopt;
    std::string folded = FoldedEntryName(stored);
    if (detail::zip::FoldedNameHash(folded) != hash)
        return std::nullopt;
    return folded;
}

// Whether, for some name, a lookup through the index takes a central header
// at a position the directory's walk does not reach (`listed`, ascending).
// The lookups are followed as FindIndexedEntry runs them: for each hash under
// which the index files such a header, the bucket's candidates in order, the
// first for each name winning, and none when the lookup would scan instead.
// One read for each entry that points at an unlisted position, and a bucket
// for each such hash.
bool ServesUnlisted(const detail::RegularFile& file, const detail::ArchiveDirectory& directory,
                    const detail::zip::IndexLocation& index, const std::vector<std::uint64_t>& listed)
{
    namespace zip = detail::zip;
    const auto isListed = [&](std::uint64_t position) {
        return std::binary_search(listed.begin(), listed.end(), position);
    };
    std::unordered_set<std::uint32_t> followed;
    constexpr std::uint64_t Piece = 4096;
    for (std::uint64_t first = 0; first < index.count; first += Piece)
    {
        const auto entries = zip::ReadIndexEntries(file, index, first, std::min(index.count, first + Piece));
        if (!entries)
            return false;
        for (const zip::IndexEntry& entry : *entries)
        {
            if (entry.position >= directory.size || isListed(entry.position) || followed.count(entry.hash))
                continue;
            const auto header = zip::ReadCandidateHeader(file, directory, entry.position);
            if (!header || !LookupNameOf(*header, entry.hash))
                continue;
            followed.insert(entry.hash);
            const auto bucket = zip::ReadBucket(file, index, entry.hash);
            const auto candidates = bucket ? zip::LookupCandidates(*bucket, entry.hash, directory) : std::nullopt;
            if (!candidates)
                continue;
            std::unordered_set<std::string> taken; // names an earlier candidate wins
            for (const zip::IndexEntry& candidate : *candidates)
            {
                const auto seen = zip::ReadCandidateHeader(file, directory, candidate.position);
                const auto name = seen ? LookupNameOf(*seen, entry.hash) : std::nullopt;
                if (name && taken.insert(*name).second && !isListed(candidate.position))
                    return true;
            }
        }
    }
    return false;
}
// The Zstandard seekable format's magic number, the last bytes of data that
// end with a seek table.
constexpr unsigned char SeekableMagic[4] = {0xb1, 0xea, 0x92, 0x8f};

// The frames of an entry read whole (its CRC matched) whose table says it is
// in frames, into `entry`: each frame decoded alone into its piece's place,
// and the pieces' CRC the entry's. One read of its data.
void CheckFrames(const detail::RegularFile& file, const unsigned char* header, const ContentLocation& content,
                 EntryVerdict& entry)
{
    namespace zip = detail::zip;
    const unsigned char* extra = zip::central::Extra(header);
    const std::size_t extraLength = zip::central::ExtraLength(header);
    const bool deflateField = content.method == detail::method::Deflated && zip::HasFrameField(extra, extraLength);
    if (!deflateField && content.method != detail::method::Zstandard && content.method != detail::method::Xz)
        return;
    if (content.compressedSize > SIZE_MAX || content.size > SIZE_MAX)
        return;
    const auto length = static_cast<std::size_t>(content.compressedSize);
    // A Zstandard entry with no seek table is known by its last bytes.
    unsigned char tail[4] = {};
    if (content.method == detail::method::Zstandard &&
        (length < 4 || file.ReadAt(content.start + length - 4, tail, 4) != 4 ||
         std::memcmp(tail, SeekableMagic, 4) != 0))
        return;
    std::unique_ptr<unsigned char[]> data(new unsigned char[length]);
    if (file.ReadAt(content.start, data.get(), length) != length)
        return;
    std::optional<detail::FrameTable> frames;
    if (deflateField)
    {
        frames = zip::ReadFrameField(extra, extraLength, content.size, content.compressedSize);
        if (!frames)
            entry.framesWrong = "its frame field does not describe its data";
    }
    else if (content.method == detail::method::Zstandard)
    {
        frames = detail::ZstdSeekTable(data.get(), length, content.size);
        if (!frames)
            entry.framesWrong = "its seek table does not describe its data";
    }
    else
    {
        frames = detail::XzBlocks(data.get(), length, content.size);
        if (!frames || frames->size() < 2)
            return;
    }
    if (!frames)
        return;
    std::unique_ptr<unsigned char[]> pieces(new unsigned char[static_cast<std::size_t>(content.size) + 1]);
    detail::FrameDecoder decoder;
    for (std::size_t i = 0; i < frames->size(); ++i)
    {
        const detail::Frame& frame = (*frames)[i];
        const bool last = i + 1 == frames->size();
        if (decoder.Decode(content.method, data.get(), length, frame, last, pieces.get() + frame.contentStart) !=
            Refusal::None)
        {
            entry.framesWrong = "frame " + std::to_string(i) + " of " + std::to_string(frames->size()) +
                                " does not decode alone to its piece";
            return;
        }
    }
    if (detail::Crc32(0, pieces.get(), static_cast<std::size_t>(content.size)) != content.crc)
    {
        entry.framesWrong = "its frames' pieces do not add up to its CRC";
        return;
    }
    entry.frames = frames->size();
}
} // namespace

// Each entry goes the way a lookup that found it would go: the same central
// header checks, minizip's agreement, the local header, and the whole read.
ArchiveVerdict CheckArchive(const std::string& path)
{
    ArchiveVerdict verdict;
    detail::OpenedArchive archive;
    if (const detail::Reason refused = archive.Open(path.c_str()); refused.Refuses())
    {
        verdict.archive = refused.refusal;
        return verdict;
    }
    DataRanges ranges;
    std::vector<detail::zip::IndexEntry> scanned; // what an index of this directory holds
    std::vector<std::uint64_t> listed;            // where the walk finds a central header
    const detail::Reason walked = detail::WalkDirectory(
        archive.File(), archive.Directory(), [&](const unsigned char* header, detail::EntryPlace place) {
            listed.push_back(place.position);
            EntryVerdict entry;
            entry.index = place.index;
            entry.name = detail::StoredName(header);
            if (entry.name.size() <= detail::zip::MaxEntryNameLength)
                scanned.push_back({detail::zip::FoldedNameHash(entry.name), place.position, place.index});
            const auto recorded = detail::ReadCentralHeader(header, archive.Directory());
            // In a whole load's order: the central header's checks, the asset
            // limits, then minizip's and the local header's, then the read.
            auto unread = recorded ? detail::OpenedArchive::CheckEntryUnread(*recorded)
                                   : detail::Checked<ContentLocation>(recorded.Why());
            if (unread)
                if (const detail::Reason method = detail::MethodReason(*unread); method.Refuses())
                    unread = method;
            const detail::Reason above = unread ? detail::AboveAssetLimits(*unread) : detail::Reason{};
            const auto content = !unread           ? unread
                                 : above.Refuses() ? detail::Checked<ContentLocation>(above)
                                                   : archive.CheckEntry(place, *recorded);
            if (!content)
            {
                entry.refusal = content.Why().refusal;
                entry.detail = content.Why().detail;
                verdict.entries.push_back(std::move(entry));
                return false;
            }
            entry.size = content->size;
            // The same data again is read once; data overlapping other data,
            // as a zip bomb's does to inflate far more than the file holds,
            // not at all.
            if (const DataRanges::Read* earlier = ranges.Find(*content))
            {
                const EntryVerdict& first = verdict.entries[earlier->verdict];
                if (Same(earlier->content, *content))
                    entry.refusal = first.refusal;
                else
                    entry.overlaps = true, entry.overlapsIndex = first.index;
                verdict.entries.push_back(std::move(entry));
                return false;
            }
            try
            {
                if (const auto data = detail::ReadContent(archive.File(), *content); !data)
                    entry.refusal = data.Why().refusal, entry.detail = data.Why().detail;
            }
            catch (const std::bad_alloc&)
            {
                entry.refusal = Refusal::TooLarge;
            }
            // Frames are an addition no other reader sees: memory running
            // out for them leaves the entry's verdict as it is.
            try
            {
                if (entry.refusal == Refusal::None)
                    CheckFrames(archive.File(), header, *content, entry);
            }
            catch (const std::bad_alloc&)
            {
            }
            ranges.Add(*content, verdict.entries.size());
            verdict.entries.push_back(std::move(entry));
            return false;
        });
    verdict.directoryEnd = walked.refusal;
    if (const auto index = detail::zip::FindIndex(archive.File(), archive.Directory()))
    {
        const bool agrees = detail::zip::IndexAgrees(archive.File(), *index, std::move(scanned));
        verdict.index = agrees ? ArchiveVerdict::Index::Agrees : ArchiveVerdict::Index::Disagrees;
        verdict.indexServesUnlisted = !agrees && ServesUnlisted(archive.File(), archive.Directory(), *index, listed);
    }
    else if (detail::zip::HasIndexTrailer(archive.File(), archive.Directory()))
        verdict.index = ArchiveVerdict::Index::Stale;
    return verdict;
}
} // namespace assetloader
