#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A file to pack.
struct PackFile
{
    std::string name;           // its entry name: the folder's name as given, then the path within, '/' between
    std::filesystem::path path; // where to read it
    std::string shown;          // how messages name it: the folder as given, then the path within
    std::uint64_t size = 0;
};

struct FolderScan
{
    // Sorted by entry name, byte by byte: of names that fold alike, the one a
    // mounted folder's lookup prefers comes first, which an archive's lookup
    // takes for every spelling.
    std::vector<PackFile> files;
    std::vector<std::string> problems; // one line each: the file, then why it cannot be packed
    std::vector<std::string> warnings; // one line each: a file packed that a lookup may not reach
};

// The name `folder`'s entries begin with: its last component as given, trailing
// "." and separators passed over, so that a symbolic link names them by its own
// name, not its target's. When that leaves ".." or nothing ("." itself, "/"),
// the folder's own name, which is empty for a root.
std::string FolderEntryName(const std::filesystem::path& folder);

// Every file under `folder`, named after FolderEntryName, symbolic links
// followed as far as the folder `folder` leads to, with what stops one from
// being packed: a name the loader can never look up, a link that leaves the
// folder or loops, a file that is not a regular file or cannot be read. Two
// names that fold alike are both packed, with a warning. `skip`, when it exists, is left out (the archive
// being replaced may lie in the folder).
FolderScan ScanFolder(const std::filesystem::path& folder, const std::filesystem::path& skip);
