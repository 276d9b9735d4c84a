#include "Archive.hpp"
#include "Routes.hpp"
#include "include/FileData.hpp"

#include <utility>

// minizip opens the archive and reads the entry's central header, which must
// agree with the loader's own scan; where the data is and what it holds, the
// loader reads and checks itself.
Checked<AssetSource> FindInArchive(const std::string& name, LookupReport* report)
{
    OpenedArchive archive;
    if (const Refused refused = archive.Open(ArchivePath); refused.refusal != Refusal::None)
        return refused;
    EntryPlace place;
    const auto entry = FindEntry(archive.File(), archive.Directory(), NormalizeArchivePath(name), place);
    if (!entry)
        return entry.Why();
    if (report)
    {
        report->matched = true;
        report->matchedName = entry->name;
        report->matchedIndex = place.index;
    }
    const auto content = archive.CheckEntry(place, *entry);
    if (!content)
        return content.Why();
    return AssetSource{archive.TakeFile(), *content};
}

char* ReadFromArchive(const std::string& name, std::size_t& size, LookupReport* report)
{
    auto source = FindInArchive(name, report);
    if (!source)
    {
        if (report)
            report->archive = source.Why().refusal, report->detail = source.Why().detail;
        return nullptr;
    }
    auto data = ReadContent(source->file, source->content);
    if (!data)
    {
        if (report)
            report->archive = data.Why().refusal;
        return nullptr;
    }
    size = static_cast<std::size_t>(source->content.size);
    return data->release();
}
