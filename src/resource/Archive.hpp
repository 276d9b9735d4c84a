#pragma once

#include "CentralDirectory.hpp"
#include "Checked.hpp"
#include "RegularFile.hpp"
#include "Routes.hpp"
#include "ZipStream.hpp"

#include <cstdint>
#include <optional>

// What it means that a file did not open: no such file, not a regular file...
Refusal FileRefusal(RegularFile::Status status);

// An archive opened for a lookup: the file, where its directory is, and
// minizip's handle on it, which must read every entry as the loader's own
// scan does. Not movable: minizip reads through the object.
class OpenedArchive
{
public:
    OpenedArchive() = default;
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    Refused Open(const char* path);

    const RegularFile& File() const { return m_file; }
    const ArchiveDirectory& Directory() const { return m_directory; }

    // Where the entry's content is, once every check before reading it has passed:
    // minizip reads the same central header, the local header agrees, the
    // method is stored or deflated, no encryption, and the sizes are possible.
    Checked<Content> CheckEntry(EntryPlace place, const ArchiveEntry& entry) const;

    // Closes minizip's handle and hands the file over.
    RegularFile TakeFile();

private:
    RegularFile m_file{nullptr};
    ArchiveDirectory m_directory;
    std::optional<ZipStream> m_stream;
    UniqueZip m_zip; // closed before the stream it reads goes
};
