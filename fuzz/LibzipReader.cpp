/*
 * Opens the archive anew for each call, finds the entry by name and reads it whole, giving nullopt
 * at the first step that fails.
 */
#include "LibzipReader.hpp"

#include <zip.h>

#include <memory>
#include <utility>

namespace
{
// Discarding closes the archive without writing anything back to it.
struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser
{
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
} // namespace

std::optional<LibzipEntry> ReadWithLibzip(const std::string& archive, const std::string& name, bool checkConsistency)
{
    // The size is the archive's own claim, so it is capped at 64 MiB before a buffer is allocated
    // for it.
    constexpr zip_uint64_t MaxSize = 64 << 20;
    int error = 0;
    const int flags = ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0);
    const std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(archive.c_str(), flags, &error));
    if (!zip)
        return std::nullopt;
    // The raw flag compares the name with the stored bytes, without converting their encoding.
    const zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    if (index < 0 || zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.size > MaxSize)
        return std::nullopt;
    // Declared after the archive, so it is closed before the archive is discarded.
    const std::unique_ptr<zip_file_t, EntryCloser> entry(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_fread(entry.get(), bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
        return std::nullopt;
    // libzip checks the CRC when the entry has been read to its end.
    char more;
    if (zip_fread(entry.get(), &more, 1) != 0)
        return std::nullopt;
    return LibzipEntry{static_cast<std::uint64_t>(index), std::move(bytes)};
}
