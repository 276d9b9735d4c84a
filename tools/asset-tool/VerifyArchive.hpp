#pragma once

#include "FolderScan.hpp"

#include <filesystem>
#include <string>
#include <vector>

// Looks every file up by its entry name through the loader, with `archive`
// as the loader's archive, and compares what it serves with the file. The
// lookups run from an empty folder made beside the archive, so that none is
// answered from the disk. One line for each file not served as it is; empty
// when all are. Of names that fold alike, only the first is looked up: the
// lookup of any of them serves it.
std::vector<std::string> VerifyArchive(const std::filesystem::path& archive, const std::vector<PackFile>& files);
