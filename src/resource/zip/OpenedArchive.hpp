#pragma once

#include "content/ContentLocation.hpp"
#include "platform/RegularFile.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/Checked.hpp"
#include "zip/EndRecords.hpp"
#include "zip/Minizip.hpp"

#include <optional>

namespace assetloader::detail
{
// An archive opened for one lookup: the file, where its directory is, and
// minizip's handle on it, which must read every entry as the loader's own
// scan does. Not movable: minizip reads through the object.
class OpenedArchive
{
public:
    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    // When minizip opens the archive: at once, or only once an entry is to be
    // checked, so that a lookup that matches nothing costs no minizip open.
    enum class Minizip
    {
        Now,
        BeforeFirstEntry
    };

    // Null: NoArchive.
    Reason Open(const char* path, Minizip when = Minizip::Now);

    const RegularFile& File() const { return m_file; }
    const ArchiveDirectory& Directory() const { return m_directory; }

    // Has minizip open the archive, if Open left it for later, and compare its
    // reading of the directory with the loader's. A lookup calls it once a
    // name has matched, so that minizip's refusal comes before the entry's
    // own, as it does for Open(path, Now).
    Reason OpenMinizip();

    // Where the entry's content is, once every check of the archive before
    // reading it has passed: minizip reads the same central header, the local
    // header agrees, and no encryption. Whether the loader reads its method,
    // and the sizes are possible for it, is the caller's next check
    // (CheckMethod). Opens minizip first if Open left it for later.
    Checked<ContentLocation> CheckEntry(EntryPlace place, const ArchiveEntry& entry);

    // CheckEntry's checks that read nothing, for a caller that makes the
    // others itself on the file it takes (CheckOpenedFile): the content's
    // start is then left for them to find.
    static Checked<ContentLocation> CheckEntryUnread(const ArchiveEntry& entry);

    // Closes minizip's handle and hands the file over.
    RegularFile TakeFile();

private:
    RegularFile m_file{nullptr};
    ArchiveDirectory m_directory;
    std::optional<MinizipView> m_view;
    UniqueZip m_zip; // closed before the view it reads goes
};
// The checks of CheckEntry that read the archive, on one already opened, its
// directory found and its entry at `place` passed by CheckEntryUnread:
// minizip opens it and must read the same directory and the same central
// header, then the local header must agree, and gives the content's start.
// The data is read with the local header where it can be, and kept in `file`
// (FindEntryDataReadingIt): the caller reads it whole next.
Reason CheckOpenedFile(RegularFile& file, const ArchiveDirectory& directory, EntryPlace place,
                       const ArchiveEntry& entry, ContentLocation& content);
} // namespace assetloader::detail
