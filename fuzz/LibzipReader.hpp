#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An entry as libzip read it: its place in the directory, from 0, and its bytes.
struct LibzipEntry
{
    std::uint64_t index = 0;
    std::string bytes;
};

// A second, independent reader for the raw-archive fuzzer's oracle: libzip,
// with its consistency checks on (ZIP_CHECKCONS) or off. The first entry
// named `name` (ASCII case ignored), read to the end with the CRC checked
// there, or null when libzip refuses the archive or the entry. libzip reads a
// NUL in a stored name as a space, where the loader's names end at it, so the
// two can take different entries for one name: the index says which it took.
// Kept in a unit of its own: minizip's include folder has a zip.h of its own.
std::optional<LibzipEntry> ReadWithLibzip(const std::string& archive, const std::string& name, bool checkConsistency);
