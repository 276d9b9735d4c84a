#pragma once

#include "platform/RegularFile.hpp"
#include "zip/CentralDirectory.hpp"
#include "zip/Checked.hpp"
#include "zip/EndRecords.hpp"
#include "zip/ZipFormat.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace assetloader::detail
{
using zip::FoldNameByte;

// Why a stored name can never be the answer to a lookup, or null: the rule
// behind UnreachableEntryName, over the stored bytes as they are.
const char* UnreachableName(std::string_view stored);

// The entry whose name matched a lookup: where its central header is, and the
// name it stores.
struct EntryMatch
{
    EntryPlace place;
    std::string storedName;
};

// Finds the first entry named `name`, ASCII letters compared without regard to
// case and a stored backslash as a slash (zip::SameFoldedName), in
// central-directory order. Names of 256 bytes or more never match; as in
// minizip, stored names end at a NUL. The directory is read in pieces and
// scanned in memory, where minizip's own search would parse every header
// through its I/O hooks. An archive whose lookup index describes it is not
// scanned: the index's candidates for the name are read instead
// (zip::FindIndexedEntry), each one's fixed fields and name read and compared
// as a scan compares them, the rest of its record only for the one that
// matched, and a bucket with more candidates than a scan makes reads is
// scanned. So the index can make a lookup miss, never serve another name, and
// costs a lookup no more than a scan and its own three small reads. `match`
// is set when a name matched, whether or not its central header then reads;
// `indexed` says whether the index was used.
Checked<ArchiveEntry> FindEntry(const RegularFile& file, const ArchiveDirectory& directory, const std::string& name,
                                std::optional<EntryMatch>& match, bool& indexed);
} // namespace assetloader::detail
