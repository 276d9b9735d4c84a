#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ZipEntry
{
    ZipEntry(std::string entryName, std::string entryContent, bool deflated = true,
             std::optional<std::uint32_t> recordedCrc = std::nullopt)
        : name(std::move(entryName)), content(std::move(entryContent)), deflate(deflated), crc(recordedCrc)
    {
    }

    std::string name;
    std::string content;
    bool deflate;
    // Recorded in place of the content's real CRC (the entry is then stored).
    std::optional<std::uint32_t> crc;
};

// Writes an archive with minizip's own writer, entries in the order given.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
