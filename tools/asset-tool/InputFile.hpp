#pragma once

#include <filesystem>
#include <string>

// Why `path` cannot be opened for reading, or empty when it can.
std::string CannotRead(const std::filesystem::path& path);

// The whole of `path` into `bytes`; false, with the reason in `error`, when
// it cannot be read to the end.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error);
