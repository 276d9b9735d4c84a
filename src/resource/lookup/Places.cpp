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
Checked<AssetSource> FindOnDisk(const std::string& path, const std::string& storedName)
{
    AssetSource source;
    source.file = RegularFile(path.c_str());
    if (!source.file.IsOpen())
        return FileRefusal(source.file.GetStatus());
    if (source.file.GetSize() >= SIZE_MAX)
        return Refusal::TooLarge;
    source.content.size = source.content.compressedSize = source.file.GetSize();
    source.storedName = storedName;
    return Checked<AssetSource>(std::move(source));
}

// minizip opens the archive and reads the entry's central header, which must
// agree with the loader's own scan; where the data is and what it holds, the
// loader reads and checks itself. minizip is opened only once a name has
// matched: a miss reads the end records and the index or the directory, and
// nothing more.
Checked<AssetSource> FindInArchive(const char* path, const std::string& entryName, PlaceStep* step)
{
    OpenedArchive archive;
    if (const Reason refused = archive.Open(path, OpenedArchive::Minizip::BeforeFirstEntry); refused.Refuses())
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
    if (const Reason refused = archive.OpenMinizip(); refused.Refuses())
        return refused;
    if (!entry)
        return entry.Why();
    const auto content = archive.CheckEntry(match->place, *entry);
    if (!content)
        return content.Why();
    return AssetSource{archive.TakeFile(), *content, entry->name};
}

std::string JoinPath(const std::string& folder, const std::string& rest)
{
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return separated ? folder + rest : folder + "/" + rest;
}

void Record(PlaceStep* step, const std::string& lookedUpAs)
{
    if (step)
        step->lookedUpAs = lookedUpAs;
}
} // namespace

bool StaysInFolder(const std::string& rest)
{
    if (rest.empty() || rest[0] == '/' || rest[0] == '\\')
        return false;
    if (rest.size() >= 2 && rest[1] == ':')
        return false; // a drive letter, on Windows
    for (std::size_t start = 0; start <= rest.size();)
    {
        const std::size_t end = rest.find_first_of("/\\", start);
        const std::size_t length = (end == std::string::npos ? rest.size() : end) - start;
        if (rest.compare(start, length, "..") == 0)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

bool HasPrefix(const std::string& name, const std::string& prefix, bool folded)
{
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        const auto a = static_cast<unsigned char>(name[i]), b = static_cast<unsigned char>(prefix[i]);
        if (folded ? FoldAscii(a) != FoldAscii(b) : a != b)
            return false;
    }
    return true;
}

Checked<AssetSource> FindIn(const Place& place, const std::string& name, PlaceStep* step)
{
    switch (place.kind)
    {
    case Place::Kind::WorkingDirectory: Record(step, name); return FindOnDisk(name, name);
    case Place::Kind::Folder: {
        if (!HasPrefix(name, place.prefix, false))
            return Refusal::OutsidePrefix;
        const std::string rest = name.substr(place.prefix.size());
        Record(step, rest);
        if (!StaysInFolder(rest))
            return Refusal::LeavesFolder;
        return FindOnDisk(JoinPath(place.path, rest), rest);
    }
    case Place::Kind::Archive: break;
    }
    const std::string entryName = NormalizeArchivePath(name);
    if (!HasPrefix(entryName, place.prefix, true))
    {
        Record(step, entryName);
        return Refusal::OutsidePrefix;
    }
    const std::string rest = entryName.substr(place.prefix.size());
    Record(step, rest);
    return FindInArchive(place.set ? place.path.c_str() : nullptr, rest, step);
}
} // namespace assetloader::detail
