#include "place/Place.hpp"

#include "place/FolderWalk.hpp"
#include "place/Listing.hpp"

#include <cstdint>
#include <utility>

namespace assetloader::detail
{
namespace
{
// The caller's name unchanged, relative to the working directory, links
// followed wherever they lead. Only a regular file counts: a directory or a
// FIFO of that name is "not on disk".
class WorkingDirectory final : public Place
{
public:
    WorkingDirectory() : Place(".", ".", "", false) {}

    Checked<AssetSource> Find(const std::string& name, PlaceStep* step, FileChecks) const override
    {
        if (step)
            step->lookedUpAs = name;
        AssetSource source;
        source.file = RegularFile(name.c_str());
        if (!source.file.IsOpen())
            return FileRefusal(source.file.GetStatus());
        if (source.file.GetSize() >= SIZE_MAX)
            return Refusal::TooLarge;
        source.content.size = source.content.compressedSize = source.file.GetSize();
        source.storedName = name;
        return Checked<AssetSource>(std::move(source));
    }

    // The names are the files' paths as they are, as the lookup takes them.
    void List(Listing& listing) const override
    {
        const std::string& folder = listing.Folder();
        WalkFolder(folder.empty() ? "." : folder, folder, {}, [&](const FolderItem& item) {
            if (item.kind == FolderItem::Kind::File)
                listing.Offer(item.name);
            return item.kind == FolderItem::Kind::Folder && listing.Wants(item.name + "/");
        });
    }

    bool IsFolder() const override { return true; }
};
} // namespace

std::shared_ptr<const Place> MakeWorkingDirectory()
{
    return std::make_shared<WorkingDirectory>();
}
} // namespace assetloader::detail
