/*
 * Tests a whole archive and collects one verdict per entry. Open settles the archive itself, then
 * WalkDirectory hands each central header to a lambda that checks the entry and reads its content.
 */
#include "Archive.hpp"
#include "Routes.hpp"
#include "include/LookupReport.hpp"

#include <new>

// Each entry goes the way a lookup that found it would go: the same central
// header checks, minizip's agreement, the local header, and the whole read.
ArchiveVerdict CheckArchive(const std::string& path)
{
    ArchiveVerdict verdict;
    OpenedArchive archive;
    if (const Refused refused = archive.Open(path.c_str()); refused.refusal != Refusal::None)
    {
        // An archive that does not open yields no entries: this refusal is then the whole verdict.
        verdict.archive = refused.refusal;
        return verdict;
    }
    const Refused walked =
        WalkDirectory(archive.File(), archive.Directory(), [&](const unsigned char* header, EntryPlace place) {
            EntryVerdict entry;
            entry.index = place.index;
            entry.name.assign(reinterpret_cast<const char*>(header + EntryHeaderSize), zip::U16(header + 28));
            const auto recorded = ReadCentralHeader(header, archive.Directory());
            // A header refused by ReadCentralHeader skips CheckEntry, and its reason is carried
            // over, so one branch below reports both failures.
            const auto content = recorded ? archive.CheckEntry(place, *recorded) : Checked<Content>(recorded.Why());
            if (content)
            {
                entry.size = content->size;
                try
                {
                    const auto data = ReadContent(archive.File(), *content);
                    if (!data)
                        entry.refusal = data.Why().refusal;
                }
                catch (const std::bad_alloc&)
                {
                    entry.refusal = Refusal::TooLarge;
                }
            }
            else
            {
                entry.refusal = content.Why().refusal;
                entry.detail = content.Why().detail;
            }
            verdict.entries.push_back(std::move(entry));
            // Returning true would stop the walk, so a refused entry does not keep later ones from
            // being checked.
            return false;
        });
    verdict.directoryEnd = walked.refusal;
    return verdict;
}
