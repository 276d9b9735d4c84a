#pragma once

#include <optional>
#include <string>

// A second, independent reader for the raw-archive fuzzer's oracle: libzip,
// with its consistency checks on (ZIP_CHECKCONS) or off. The bytes of the
// first entry named `name` (ASCII case ignored), read to the end with the CRC
// checked there, or null when libzip refuses the archive or the entry.
// Kept in a unit of its own: minizip's include folder has a zip.h of its own.
std::optional<std::string> ReadWithLibzip(const std::string& archive, const std::string& name, bool checkConsistency);
