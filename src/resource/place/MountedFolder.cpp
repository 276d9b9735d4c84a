#include "place/Place.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "place/FolderRules.hpp"
#include "place/FolderWalk.hpp"
#include "place/Listing.hpp"

#include <cstdint>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace assetloader::detail
{
namespace
{
// A folder on the search path, under the one name rule: the exact spelling is
// opened first, and only when it is missing is each level read for a name that
// folds alike. What is served must lie inside the folder, links resolved.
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
        std::string stored = *rest;
        Checked<RegularFile> file = OpenInside(Path(), stored);
        if (!file && file.Why().refusal == Refusal::NoSuchFile)
            if (const std::optional<std::string> spelled = FindFoldedPath(Path(), *rest, true);
                spelled && *spelled != stored)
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

    // What lies under the listed folder, found as a lookup finds it: the
    // folder's own levels ignoring case, links only where they stay inside,
    // and only names that a lookup would bring back to the same file.
    void List(Listing& listing) const override
    {
        const std::string& folder = listing.Folder();
        std::string start; // below the mounted folder, as it spells it
        std::string names = Prefix();
        if (HasFoldedPrefix(folder, Prefix()))
        {
            const std::string rest = folder.substr(Prefix().size());
            if (!rest.empty())
            {
                const std::optional<std::string> spelled =
                    StaysInFolder(rest) ? FindFoldedPath(Path(), rest, false) : std::nullopt;
                if (!spelled)
                    return;
                start = *spelled;
                names += start;
            }
        }
        else if (!HasFoldedPrefix(Prefix(), folder))
            return; // neither lies below the other
        std::error_code error;
        const fs::path realRoot = fs::canonical(Path(), error);
        const fs::path realStart = fs::canonical(JoinPath(Path(), start), error);
        if (error || !Within(realStart, realRoot))
            return; // a link out of the folder on the way down
        WalkFolder(JoinPath(Path(), start), names, realRoot, [&](const FolderItem& item) {
            if (item.kind == FolderItem::Kind::File && Serves(item.name))
                listing.Offer(item.name);
            return item.kind == FolderItem::Kind::Folder && listing.Wants(item.name + "/");
        });
    }

    bool IsFolder() const override { return true; }

private:
    // A lookup of the full name comes back to it: normalising changes nothing
    // (no backslash, no "/.."), and the rest stays inside by its text.
    bool Serves(const std::string& name) const
    {
        return NormalizeArchivePath(name) == name && StaysInFolder(name.substr(Prefix().size()));
    }
};
} // namespace

std::shared_ptr<const Place> MakeMountedFolder(std::string name, std::string path, std::string prefix)
{
    return std::make_shared<MountedFolder>(std::move(name), std::move(path), std::move(prefix));
}
} // namespace assetloader::detail
