#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// \file
/// For packers: the lookup index an archive can carry, written right before
/// its central directory, so that a lookup reads a few small pieces of the
/// file, not its whole directory, however many entries it has. The archive
/// stays a plain ZIP: the index is bytes no entry owns, between the last
/// entry's data and the directory, which other readers pass over.
/// docs/lookup-index.md gives the format. A lookup uses the index only while its trailer still
/// describes the archive (the directory's offset, size and count, the file's
/// length), and trusts it for nothing: each entry it points at is read and
/// checked as a scanned one is, and served only if its stored name folds to
/// the name asked for.

namespace assetloader
{
/// One central header of the archive being written.
struct LookupIndexEntry
{
    std::string_view storedName; ///< as the central header stores it
    std::uint64_t position = 0;  ///< of its central header, in bytes from the directory's start
    std::uint64_t index = 0;     ///< its place in the directory, from 0
};

/// How many bytes LookupIndex gives for these entries, so that the archive's
/// length, which the index records, can be known before it is written.
/// \param entries every central header the archive will hold, in directory order.
/// \return the length of LookupIndex's result for them.
std::uint64_t LookupIndexSize(const std::vector<LookupIndexEntry>& entries);

/// The index's bytes, to be written so that they end where the central
/// directory begins. `directoryOffset`, `directorySize` and `directoryEntries`
/// are as the end records will give them (the Zip64 record's where there is
/// one); `archiveLength` is the whole archive's, index included.
/// \param entries every central header, in directory order; names of 256 bytes
/// or more are left out of the index. Each name is hashed as a lookup compares
/// it: ASCII letters folded and a backslash taken for a slash, so that an
/// entry stored as "Data\x.png" is found by a lookup of "Data/x.png".
/// \param directoryOffset where the central directory begins in the archive.
/// \param directorySize the central directory's length.
/// \param directoryEntries how many entries the directory holds.
/// \param archiveLength the archive's final length.
/// \return the index's bytes.
/// \warning An index whose trailer does not describe the finished archive is
/// never used: lookups then scan the directory, as without one.
std::string LookupIndex(const std::vector<LookupIndexEntry>& entries, std::uint64_t directoryOffset,
                        std::uint64_t directorySize, std::uint64_t directoryEntries, std::uint64_t archiveLength);
} // namespace assetloader
