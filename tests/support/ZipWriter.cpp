/*
 * Writes an archive to disk through minizip, making the parent folders first. Each entry is
 * opened, written and closed before the next, and a failed step throws with the entry's name.
 */
#include "ZipWriter.hpp"

#include <minizip/zip.h>

#include <memory>
#include <stdexcept>

namespace
{
// Closes the archive when an exception leaves WriteZip; the result is dropped, as a deleter has no
// way to report it.
struct ZipWriterCloser
{
    void operator()(zipFile zip) const { zipClose(zip, nullptr); }
};

void Check(int result, const std::string& what)
{
    if (result != ZIP_OK)
        throw std::runtime_error("zip writer failed: " + what);
}
} // namespace

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::unique_ptr<void, ZipWriterCloser> zip(zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE));
    if (!zip)
        throw std::runtime_error("cannot create " + path.string());
    for (const ZipEntry& entry : entries)
    {
        const zip_fileinfo info{};
        // In raw mode minizip takes the size and CRC from the caller at closing instead of
        // computing them, which is how a false CRC gets in.
        const bool raw = entry.crc.has_value();
        const int method = entry.deflate && !raw ? Z_DEFLATED : 0;
        Check(zipOpenNewFileInZip2(zip.get(), entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                   Z_DEFAULT_COMPRESSION, raw ? 1 : 0),
              entry.name);
        Check(zipWriteInFileInZip(zip.get(), entry.content.data(), static_cast<unsigned>(entry.content.size())),
              entry.name);
        Check(raw ? zipCloseFileInZipRaw(zip.get(), static_cast<uLong>(entry.content.size()), *entry.crc)
                  : zipCloseFileInZip(zip.get()),
              entry.name);
    }
    // Released first, so that the deleter does not close it a second time. This close writes the
    // central directory, so its result counts too.
    Check(zipClose(zip.release(), nullptr), "close");
}
