/*
 * Opens an archive for one lookup in stages, each ending at the first refusal: the file, the
 * loader's own reading of the directory, then minizip's reading compared with it. A matched entry
 * has its central header compared, then its local header, and comes out as a ContentLocation.
 * minizip's handle reads through the view and the view reads the file, so they are set up in the
 * order file, view, handle and taken down in reverse.
 */
#include "zip/OpenedArchive.hpp"

#include "zip/LocalHeader.hpp"
#include "zip/ZipFormat.hpp"

#include <utility>

namespace assetloader::detail
{
Reason OpenedArchive::Open(const char* path, Minizip when)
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
    return when == Minizip::Now ? OpenMinizip() : Reason{};
}

Reason OpenedArchive::OpenMinizip()
{
    // A handle stays only once its directory has agreed, so a non-null m_zip means both steps are
    // done. After a refusal it is null again, and the next call can replace the view with no
    // handle still reading the old one.
    if (m_zip)
        return {};
    m_view.emplace(m_file, m_directory.viewStart, m_directory.viewEnd);
    m_zip = m_view->Open();
    if (!m_zip)
        return {Refusal::MinizipRefused, 0};
    const Reason differs = CheckDirectoryWithMinizip(m_zip.get(), m_directory);
    if (differs.Refuses())
        m_zip.reset();
    return differs;
}

Checked<ContentLocation> OpenedArchive::CheckEntry(EntryPlace place, const ArchiveEntry& entry)
{
    if (const Reason refused = OpenMinizip(); refused.Refuses())
        return refused;
    if (const Reason differs = CheckEntryWithMinizip(m_zip.get(), m_directory, place, entry); differs.Refuses())
        return differs;
    const auto start = FindEntryData(m_file, entry);
    if (!start)
        return start.Why();
    auto content = CheckEntryUnread(entry);
    if (content)
        content->start = *start;
    return content;
}

Checked<ContentLocation> OpenedArchive::CheckEntryUnread(const ArchiveEntry& entry)
{
    if (entry.flags & zip::EncryptedFlag)
        return Refusal::Encrypted;
    ContentLocation content;
    content.packed = true;
    content.method = entry.method;
    content.compressedSize = entry.compressedSize;
    content.size = entry.uncompressedSize;
    content.crc = entry.crc;
    content.frames = entry.frames;
    return content;
}

Reason CheckOpenedFile(RegularFile& file, const ArchiveDirectory& directory, EntryPlace place,
                       const ArchiveEntry& entry, ContentLocation& content)
{
    {
        // The block ends the handle and the view before the next step, which may change what the
        // file keeps: the view can point into the file's kept tail.
        MinizipView view(file, directory.viewStart, directory.viewEnd);
        const UniqueZip zip = view.Open(); // closed before the view goes
        if (!zip)
            return {Refusal::MinizipRefused, 0};
        if (const Reason differs = CheckDirectoryWithMinizip(zip.get(), directory); differs.Refuses())
            return differs;
        if (const Reason differs = CheckEntryWithMinizip(zip.get(), directory, place, entry); differs.Refuses())
            return differs;
    }
    const auto start = FindEntryDataReadingIt(file, entry);
    if (!start)
        return start.Why();
    content.start = *start;
    return {};
}

RegularFile OpenedArchive::TakeFile()
{
    // The handle goes first, since it closes through the view's hooks, and the view before the
    // file it refers to is moved out.
    m_zip.reset();
    m_view.reset();
    return std::move(m_file);
}
} // namespace assetloader::detail
