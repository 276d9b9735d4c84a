#include "place/Place.hpp"

#include "FileData.hpp"
#include "place/FolderRules.hpp"
#include "place/FolderWalk.hpp"
#include "place/Listing.hpp"
#include "zip/ZipFormat.hpp"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace assetloader::detail
{
namespace
{
// Whether a lookup that opened `refusal` at the spelling asked for goes on to
// the other spellings: only a regular file is served, so a directory or a
// FIFO of that spelling stops nothing.
bool PassedOver(Refusal refusal)
{
    return refusal == Refusal::NoSuchFile || refusal == Refusal::Directory || refusal == Refusal::Fifo ||
           refusal == Refusal::Device || refusal == Refusal::NotAFile;
}

// A folder on the search path, under the one name rule: the exact spelling is
// opened first, and only when that is no regular file are the levels read for
// the names that fold alike, as ForEachFoldedPath orders them. What is served
// must lie inside the folder, links resolved.
class MountedFolder final : public Place
{
public:
    MountedFolder(std::string name, std::string path, std::string prefix)
        : Place(std::move(name), std::move(path), std::move(prefix), true)
    {
    }

    Checked<AssetSource> Find(const std::string& name, PlaceStep* step, FileChecks) const override
    {
        const Checked<std::string> rest = NameHere(name, step);
        if (!rest)
            return rest.Why();
        if (!StaysInFolder(*rest))
            return Refusal::LeavesFolder;
        if (const Refusal unserved = UnservedName(*rest); unserved != Refusal::None)
            return unserved;
        std::string stored = *rest;
        Checked<RegularFile> file = OpenInside(Path(), stored);
        if (!file && PassedOver(file.Why().refusal))
            if (const std::optional<std::string> spelled = FirstFoldedFile(*rest); spelled && *spelled != stored)
            {
                stored = *spelled;
                file = OpenInside(Path(), stored);
                if (step)
                {
                    step->matched = true;
                    step->matchedName = stored;
                }
            }
        if (!file)
            return file.Why();
        if (file->GetSize() >= SIZE_MAX)
            return Refusal::TooLarge;
        AssetSource source;
        source.file = std::move(*file);
        source.content.size = source.content.compressedSize = source.file.GetSize();
        source.storedName = std::move(stored);
        return Checked<AssetSource>(std::move(source));
    }

    // What lies under the listed folder, found as a lookup finds it: in every
    // folder whose name folds like the listed one's, links only where they stay
    // inside, and only names that a lookup would bring back to the same file.
    // Of names that fold alike, the least in byte order, as a lookup spelled
    // otherwise takes it.
    void List(Listing& listing) const override
    {
        const std::string& folder = listing.Folder();
        std::vector<std::string> starts; // below the mounted folder, as it spells them: "" or ending in '/'
        if (HasFoldedPrefix(folder, Prefix()) && folder.size() > Prefix().size())
        {
            const std::string rest = folder.substr(Prefix().size(), folder.size() - Prefix().size() - 1);
            if (StaysInFolder(rest))
                ForEachFoldedPath(Path(), rest, FoldedKind::Folder, [&](const std::string& spelled) {
                    starts.push_back(spelled + '/');
                    return false;
                });
        }
        else if (HasFoldedPrefix(folder, Prefix()) || HasFoldedPrefix(Prefix(), folder))
            starts.emplace_back();
        std::error_code error;
        const fs::path realRoot = fs::canonical(Path(), error);
        if (error)
            return;
        Listing here(folder, listing.Recursive(), Listing::Keep::Least);
        for (const std::string& start : starts)
        {
            const fs::path realStart = fs::canonical(JoinPath(Path(), start), error);
            if (error || !Within(realStart, realRoot))
                continue; // a link out of the folder on the way down
            WalkFolder(JoinPath(Path(), start), Prefix() + start, realRoot, [&](const FolderItem& item) {
                if (item.kind == FolderItem::Kind::File && Serves(item.name))
                    here.Offer(item.name);
                const std::string below = item.name + "/";
                return item.kind == FolderItem::Kind::Folder && listing.Wants(below) && here.Wants(below);
            });
        }
        listing.Take(std::move(here));
    }

    bool IsFolder() const override { return true; }

private:
    // The first regular file that `rest` names ignoring case, in the order the
    // lookup prefers; null when there is none.
    std::optional<std::string> FirstFoldedFile(const std::string& rest) const
    {
        std::optional<std::string> found;
        ForEachFoldedPath(Path(), rest, FoldedKind::File, [&](const std::string& spelled) {
            found = spelled;
            return true;
        });
        return found;
    }

    // A lookup of the full name comes back to it: normalising changes nothing
    // (no backslash, no "/.."), the rest stays inside by its text and is
    // short enough. Its "." and empty segments can come only from the listed
    // folder's, which the walk down to it matches with nothing.
    bool Serves(const std::string& name) const
    {
        const std::string rest = name.substr(Prefix().size());
        return NormalizeArchivePath(name) == name && StaysInFolder(rest) && rest.size() <= zip::MaxEntryNameLength;
    }
};
} // namespace

std::shared_ptr<const Place> MakeMountedFolder(std::string name, std::string path, std::string prefix)
{
    return std::make_shared<MountedFolder>(std::move(name), std::move(path), std::move(prefix));
}
} // namespace assetloader::detail
