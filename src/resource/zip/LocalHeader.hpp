#pragma once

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
} // namespace assetloader::detail
