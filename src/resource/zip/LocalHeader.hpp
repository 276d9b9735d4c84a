#pragma once

#include "content/ContentLocation.hpp"
#include "platform/RegularFile.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/Checked.hpp"

#include <cstdint>

namespace assetloader::detail
{
// Where the entry's data starts, from its local header, which must agree with
// the central one: the signature, the name byte for byte, the method and the
// encryption flag; and the CRC and sizes, unless a data descriptor (flag bit 3)
// holds them (then the central values stand). Local sizes recorded as Zip64
// placeholders come from the local Zip64 field. Refused, saying which field,
// when the header is not there or disagrees, or when the data would not fit in
// the file.
Checked<std::uint64_t> FindEntryData(const RegularFile& file, const ArchiveEntry& entry);

// FindEntryData for a caller that reads the data whole next: the header and
// the data are read in one call and kept in `file` (RegularFile::Keep) for
// that read, when the data is compressed or a stored one of at most 64 KiB,
// and it lies where a header with an extra field of a usual length puts it.
Checked<std::uint64_t> FindEntryDataReadingIt(RegularFile& file, const ArchiveEntry& entry);

// Called once every check that reads the file's kept bytes (its tail) is
// made: lets them go unless they hold the entry's data, which is then read
// from them. Their memory otherwise goes before the data's is taken.
void KeepOnlyTheData(RegularFile& file, const ContentLocation& content);
} // namespace assetloader::detail
