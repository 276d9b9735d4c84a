#include "place/Place.hpp"

#include "FileData.hpp"
#include "place/Listing.hpp"
#include "zip/AssetLimits.hpp"
#include "zip/EntryNames.hpp"
#include "zip/LocalHeader.hpp"
#include "zip/OpenedArchive.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace assetloader::detail
{
namespace
{
// Whether `prefix` followed by `name` begins with `folder`, compared as a
// lookup compares a stored name (FoldNameByte), without making the name.
bool UnderFolder(const std::string& prefix, std::string_view name, const std::string& folder)
{
    if (prefix.size() + name.size() < folder.size())
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
    {
        const char c = i < prefix.size() ? prefix[i] : name[i - prefix.size()];
        if (FoldNameByte(static_cast<unsigned char>(c)) != FoldNameByte(static_cast<unsigned char>(folder[i])))
            return false;
    }
    return true;
}

// The archive at ArchivePath or a mounted one: the entry whose stored name is
// the name in place, ASCII letters folded and a stored backslash taken for a
// slash, the first in directory order.
class ArchivePlace final : public Place
{
public:
    ArchivePlace(std::string name, const char* path, std::string prefix, bool mounted)
        : Place(std::move(name), path ? path : "", std::move(prefix), mounted), m_set(path != nullptr)
    {
    }

    Checked<AssetSource> Find(const std::string& name, PlaceStep* step, FileChecks checks) const override
    {
        const Checked<std::string> rest = NameHere(name, step);
        if (!rest)
            return rest.Why();
        // A folder entry ("Data/levels/") is not an asset.
        if (!rest->empty() && rest->back() == '/')
            return Refusal::FolderName;
        return FindEntryIn(*rest, step, checks);
    }

    // Every entry a lookup can reach by its name, spelled as a lookup asks for
    // it (a stored backslash listed as a slash); directory entries are not
    // files. The names of other folders are passed over in place, in the
    // directory's buffer: most of a large archive is not under the folder.
    void List(Listing& listing) const override
    {
        OpenedArchive archive;
        if (!m_set || archive.Open(Path().c_str()).Refuses())
            return;
        WalkDirectory(archive.File(), archive.Directory(), [&](const unsigned char* header, EntryPlace) {
            const std::string_view stored(reinterpret_cast<const char*>(zip::central::Name(header)),
                                          zip::central::NameLength(header));
            const std::string_view name = stored.substr(0, stored.find('\0'));
            if (name.empty() || FoldNameByte(static_cast<unsigned char>(name.back())) == '/' ||
                !UnderFolder(Prefix(), name, listing.Folder()) || UnreachableName(stored))
                return false;
            std::string full = Prefix() + std::string(name);
            std::replace(full.begin() + static_cast<std::ptrdiff_t>(Prefix().size()), full.end(), '\\', '/');
            // Under a prefix, a name that normalises to another is not this entry's.
            if (!Prefix().empty() && NormalizeArchivePath(full) != full)
                return false;
            listing.Offer(full);
            return false;
        });
    }

    bool IsFolder() const override { return false; }

private:
    // minizip opens the archive and reads the entry's central header, which
    // must agree with the loader's own scan; where the data is and what it
    // holds, the loader reads and checks itself. minizip is opened only once a
    // name has matched: a miss reads the end records and the index or the
    // directory, and nothing more.
    Checked<AssetSource> FindEntryIn(const std::string& entryName, PlaceStep* step, FileChecks checks) const
    {
        OpenedArchive archive;
        if (const Reason refused =
                archive.Open(m_set ? Path().c_str() : nullptr, OpenedArchive::Minizip::BeforeFirstEntry);
            refused.Refuses())
            return refused;
        std::optional<EntryMatch> match;
        bool indexed = false;
        const auto entry = FindEntry(archive.File(), archive.Directory(), entryName, match, indexed);
        if (step)
            step->indexed = indexed;
        if (step && match)
        {
            step->matched = true;
            step->matchedName = match->storedName;
            step->matchedIndex = match->place.index;
            step->matchedPosition = match->place.position;
        }
        if (!match)
            return entry.Why();
        if (checks == FileChecks::Remaining)
            return WithFileChecksRemaining(archive, match->place, entry);
        if (const Reason refused = archive.OpenMinizip(); refused.Refuses())
            return refused;
        if (!entry)
            return entry.Why();
        const auto content = archive.CheckEntry(match->place, *entry);
        if (!content)
            return content.Why();
        if (const Reason unread = MethodReason(*content); unread.Refuses())
            return unread;
        AssetSource source{archive.TakeFile(), *content, entry->name, {}};
        KeepOnlyTheData(source.file, source.content);
        return Checked<AssetSource>(std::move(source));
    }

    // The checks that read nothing but the opened file are left to be made
    // on it: minizip's and the local header's. An entry refused by its own
    // checks or by the asset limits has minizip open the archive first, so
    // that an archive minizip cannot open refuses it by that, as where Find
    // makes every check, and in check; an entry that passes opens no minizip
    // under the lock.
    static Checked<AssetSource> WithFileChecksRemaining(OpenedArchive& archive, EntryPlace place,
                                                        const Checked<ArchiveEntry>& entry)
    {
        const auto refused = [&archive](Reason own) {
            const Reason whole = archive.OpenMinizip();
            return whole.Refuses() ? whole : own;
        };
        if (!entry)
            return refused(entry.Why());
        const auto content = OpenedArchive::CheckEntryUnread(*entry);
        if (!content)
            return refused(content.Why());
        if (const Reason unread = MethodReason(*content); unread.Refuses())
            return refused(unread);
        // The limits themselves are left to ReadFound.
        if (AboveAssetLimits(*content).Refuses())
            if (const Reason whole = archive.OpenMinizip(); whole.Refuses())
                return whole;
        AssetSource source{archive.TakeFile(), *content, entry->name, {}};
        source.remaining = [directory = archive.Directory(), place, found = *entry](RegularFile& file,
                                                                                    ContentLocation& where) {
            return CheckOpenedFile(file, directory, place, found, where);
        };
        return Checked<AssetSource>(std::move(source));
    }

    bool m_set;
};
} // namespace

std::shared_ptr<const Place> MakeArchivePlace(std::string name, const char* path, std::string prefix, bool mounted)
{
    return std::make_shared<ArchivePlace>(std::move(name), path, std::move(prefix), mounted);
}
} // namespace assetloader::detail
