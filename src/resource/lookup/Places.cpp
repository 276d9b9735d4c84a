#include "lookup/EntryNames.hpp"
#include "lookup/Lookup.hpp"

#include "FileData.hpp"
#include "zip/OpenedArchive.hpp"

#include <cstdint>
#include <utility>

namespace assetloader::detail
{
namespace
{
// Only a regular file counts: a directory or a FIFO of that name is "not on
// disk".
Checked<AssetSource> FindOnDisk(const std::string& name)
{
    AssetSource source;
    source.file = RegularFile(name.c_str());
    if (!source.file.IsOpen())
        return FileRefusal(source.file.GetStatus());
    if (source.file.GetSize() >= SIZE_MAX)
        return Refusal::TooLarge;
    source.content.size = source.content.compressedSize = source.file.GetSize();
    return Checked<AssetSource>(std::move(source));
}

// minizip opens the archive and reads the entry's central header, which must
// agree with the loader's own scan; where the data is and what it holds, the
// loader reads and checks itself.
Checked<AssetSource> FindInArchive(const char* path, const std::string& entryName, PlaceStep* step)
{
    OpenedArchive archive;
    if (const Reason refused = archive.Open(path); refused.Refuses())
        return refused;
    EntryPlace place;
    const auto entry = FindEntry(archive.File(), archive.Directory(), entryName, place);
    if (!entry)
        return entry.Why();
    if (step)
    {
        step->matched = true;
        step->matchedName = entry->name;
        step->matchedIndex = place.index;
    }
    const auto content = archive.CheckEntry(place, *entry);
    if (!content)
        return content.Why();
    return AssetSource{archive.TakeFile(), *content};
}
} // namespace

std::vector<Place> SearchOrder()
{
    std::vector<Place> places;
    places.reserve(2);
    places.push_back(Place{Place::Kind::WorkingDirectory, {}, true});
    places.push_back(Place{Place::Kind::Archive, ArchivePath ? ArchivePath : "", ArchivePath != nullptr});
    return places;
}

Checked<AssetSource> FindIn(const Place& place, const std::string& name, PlaceStep* step)
{
    if (place.kind == Place::Kind::WorkingDirectory)
    {
        if (step)
            step->lookedUpAs = name;
        return FindOnDisk(name);
    }
    const std::string entryName = NormalizeArchivePath(name);
    if (step)
        step->lookedUpAs = entryName;
    return FindInArchive(place.set ? place.path.c_str() : nullptr, entryName, step);
}
} // namespace assetloader::detail
