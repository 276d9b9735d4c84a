#pragma once

#include <cstdint>
#include <string>

/// \file
/// Refusal: why a lookup did not serve a name from a place, the check that
/// refused, on the disk, the archive or its entry. LookupReport.hpp and
/// TryMount give them; DescribeRefusal puts one in words.

namespace assetloader
{
/// The check that refused, on the disk route, the archive or its entry. The
/// groups below are in the order a lookup makes the checks.
enum class Refusal
{
    None, ///< nothing refused: served (or, for an archive, readable)
    // A file on disk, or the archive file itself.
    NoSuchFile, ///< no file of that name
    Directory,  ///< a directory of that name: not a regular file
    Fifo,       ///< a FIFO of that name, never opened for reading
    Device,     ///< a device of that name ("/dev/null", "NUL", "CON")
    NotAFile,   ///< another kind of file that is not a regular file
    Unreadable, ///< a regular file that cannot be opened for reading
    ShortRead,  ///< a read came up short of the file's size (cut while read)
    // A mounted place that does not answer the name.
    OutsidePrefix,    ///< the name does not begin with the place's prefix
    LeavesFolder,     ///< by its text: a ".." segment, a leading slash, a drive letter
    LinkLeavesFolder, ///< the file it opens lies outside the folder, links resolved
    FolderName,       ///< in an archive, a name ending in '/': a folder entry is no asset
    DotSegment,       ///< in a folder, a "." segment ("Data/./x.png"): packed, no entry would match
    EmptySegment,     ///< in a folder, an empty segment ("Data//x.png"): packed, no entry would match
    NameTooLong,      ///< in a folder, 256 bytes or more, the prefix taken off: packed, no entry would match
    // The archive.
    NoArchive,               ///< ArchivePath is null
    NoEndRecord,             ///< no end record in the file's last 64 KiB: not a ZIP archive
    Zip64EndInconsistent,    ///< the Zip64 end record or its locator is inconsistent
    DirectoryPastFile,       ///< the end record puts the central directory past the file
    MinizipRefused,          ///< minizip cannot open the archive
    MinizipDirectoryDiffers, ///< minizip reads the central directory differently
    CentralHeaderBroken,     ///< a central header the end record counts is missing or runs past it
    NoEntry,                 ///< no entry matched the name
    // The entry that matched.
    Zip64FieldMissing,      ///< a size or offset left to a Zip64 field that lacks it
    MinizipDisagrees,       ///< minizip reads the entry's central header differently
    LocalHeaderMissing,     ///< no local header where the central header says
    LocalMethodDiffers,     ///< the local header's method is not the central one's
    LocalEncryptionDiffers, ///< the local header's encryption flag is not the central one's
    LocalNameDiffers,       ///< the local header's name is not the central one's
    LocalCrcDiffers,        ///< the local header's CRC is not the central one's
    LocalSizesDiffer,       ///< the local header's sizes are not the central one's
    DataPastFile,           ///< the entry's data runs past the end of the file
    Encrypted,              ///< the entry is encrypted
    UnsupportedMethod,      ///< a method the loader does not read; `detail` is its number
    ImpossibleSizes,        ///< the recorded sizes are impossible for the method
    TooLarge,               ///< too large for memory: beyond the address space, or allocating failed
    AboveWholeAssetLimit,   ///< a whole load's: its recorded size is above AssetLimits::wholeAssetBytes
    AboveRatioLimit,        ///< a whole load's: above 64 MiB and AssetLimits::ratio; `detail`: that ratio
    DataCutShort,           ///< the entry's data ends before its recorded size
    DeflateBroken,          ///< the deflate stream is broken
    DeflateWrongSize,       ///< the deflate stream does not inflate to the recorded size
    DeflateEndsEarly,       ///< the deflate stream ends before the recorded compressed size
    DecodeBroken,           ///< bzip2, LZMA, xz or Zstandard data its library cannot decode; `detail`: the method
    DecodeWrongSize,        ///< such data does not decode to the recorded size; `detail`: the method
    DecodeEndsEarly,        ///< such data ends before the recorded compressed size; `detail`: the method
    WindowTooLarge,         ///< such data asks for a window above 64 MiB in an entry above 64 MiB; `detail`: the method
    CrcMismatch,            ///< the content's CRC-32 is not the recorded one
};

/// The refusal in words, e.g. "not a regular file: a directory".
/// \param refusal the check that refused.
/// \param detail for Refusal::UnsupportedMethod, DecodeBroken, DecodeWrongSize,
/// DecodeEndsEarly and WindowTooLarge, the method's number, which the words
/// name ("compressed with method 98 (PPMd)", "its xz data is broken"); for
/// Refusal::AboveRatioLimit, the ratio it was above; ignored otherwise.
/// \return one line without a newline, as asset-tool prints it.
std::string DescribeRefusal(Refusal refusal, std::uint32_t detail = 0);
} // namespace assetloader
