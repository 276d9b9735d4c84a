#include "Archive.hpp"

#include "LocalHeader.hpp"
#include "ZipFields.hpp"

#include <cstdint>
#include <utility>

namespace
{
constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Deflated = 8;
// Deflate can expand its input at most about 1032 times (258 bytes from 2 bits).
constexpr std::uint64_t MaxDeflateRatio = 1032;

} // namespace

Refusal FileRefusal(RegularFile::Status status)
{
    switch (status)
    {
    case RegularFile::Status::Opened: return Refusal::None;
    case RegularFile::Status::NoPath:
    case RegularFile::Status::Missing: return Refusal::NoSuchFile;
    case RegularFile::Status::Directory: return Refusal::Directory;
    case RegularFile::Status::Fifo: return Refusal::Fifo;
    case RegularFile::Status::Device: return Refusal::Device;
    case RegularFile::Status::OtherKind: return Refusal::NotAFile;
    case RegularFile::Status::Unreadable: return Refusal::Unreadable;
    }
    return Refusal::Unreadable;
}

namespace
{
// Whether the recorded sizes are possible for the method, judged before the
// entry's buffers are allocated: a hostile archive can claim any size, but a
// stored entry is as long as its data and a deflated one at most 1032 times.
// Only stored and deflated data without encryption is read.
Refused CheckReadable(const ArchiveEntry& entry)
{
    if (entry.flags & zip::EncryptedFlag)
        return {Refusal::Encrypted, 0};
    if (entry.method != Stored && entry.method != Deflated)
        return {Refusal::UnsupportedMethod, entry.method};
    if (entry.uncompressedSize >= SIZE_MAX || entry.compressedSize >= SIZE_MAX)
        return {Refusal::TooLarge, 0};
    const bool possible = entry.method == Stored ? entry.uncompressedSize == entry.compressedSize
                                                 : entry.uncompressedSize / MaxDeflateRatio +
                                                           (entry.uncompressedSize % MaxDeflateRatio != 0) <=
                                                       entry.compressedSize;
    return possible ? Refused{} : Refused{Refusal::ImpossibleSizes, 0};
}
} // namespace

Refused OpenedArchive::Open(const char* path)
{
    if (!path)
        return {Refusal::NoArchive, 0};
    m_file = RegularFile(path);
    if (!m_file.IsOpen())
        return {FileRefusal(m_file.GetStatus()), 0};
    auto directory = FindDirectory(m_file);
    if (!directory)
        return directory.Why();
    m_directory = *directory;
    m_stream.emplace(m_file, m_directory.viewStart, m_directory.viewEnd);
    m_zip = m_stream->Open();
    if (!m_zip)
        return {Refusal::MinizipRefused, 0};
    return CheckDirectoryWithMinizip(m_zip.get(), m_directory);
}

Checked<Content> OpenedArchive::CheckEntry(EntryPlace place, const ArchiveEntry& entry) const
{
    if (const Refused differs = CheckWithMinizip(m_zip.get(), m_directory, place, entry);
        differs.refusal != Refusal::None)
        return differs;
    const auto start = FindEntryData(m_file, entry);
    if (!start)
        return start.Why();
    if (const Refused unreadable = CheckReadable(entry); unreadable.refusal != Refusal::None)
        return unreadable;
    Content content;
    content.packed = true;
    content.method = entry.method;
    content.start = *start;
    content.compressedSize = entry.compressedSize;
    content.size = entry.uncompressedSize;
    content.crc = entry.crc;
    return content;
}

RegularFile OpenedArchive::TakeFile()
{
    m_zip.reset();
    m_stream.reset();
    return std::move(m_file);
}
