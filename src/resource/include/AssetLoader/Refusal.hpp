#pragma once

#include <cstdint>
#include <string>

// Why a lookup did not serve a name from a place: the check that refused, on
// the disk, the archive or its entry.

namespace assetloader
{
// The check that refused, on the disk route, the archive or its entry.
enum class Refusal
{
    None,
    // A file on disk, or the archive file itself.
    NoSuchFile,
    Directory,
    Fifo,
    Device,
    NotAFile,
    Unreadable,
    ShortRead,
    // A mounted place that does not answer the name.
    OutsidePrefix,
    LeavesFolder,     ///< by its text: a ".." segment, a leading slash, a drive letter
    LinkLeavesFolder, ///< the file it opens lies outside the folder, links resolved
    FolderName,       ///< in an archive, a name ending in '/': a folder entry is no asset
    // The archive.
    NoArchive,
    NoEndRecord,
    Zip64EndInconsistent,
    DirectoryPastFile,
    MinizipRefused,
    MinizipDirectoryDiffers,
    CentralHeaderBroken,
    NoEntry,
    // The entry that matched.
    Zip64FieldMissing,
    MinizipDisagrees,
    LocalHeaderMissing,
    LocalMethodDiffers,
    LocalEncryptionDiffers,
    LocalNameDiffers,
    LocalCrcDiffers,
    LocalSizesDiffer,
    DataPastFile,
    Encrypted,
    UnsupportedMethod,
    ImpossibleSizes,
    TooLarge,
    DataCutShort,
    DeflateBroken,
    DeflateWrongSize,
    DeflateEndsEarly,
    CrcMismatch,
};

// The refusal in words, e.g. "not a regular file: a directory"; a method
// refusal names the method (`detail` is its number).
std::string DescribeRefusal(Refusal refusal, std::uint32_t detail = 0);
} // namespace assetloader
