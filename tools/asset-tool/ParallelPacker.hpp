#pragma once

#include "EntryPacker.hpp"
#include "FolderScan.hpp"
#include "ZipArchiveWriter.hpp"

#include <cstddef>
#include <functional>
#include <vector>

// Reads and packs `files` on `threads` threads, each in its own of
// `methods` (one a file) and in frames where `frames` says (EntryPacker), and hands every entry to `write` on the
// calling thread, in the files' order, so the archive's bytes do not depend on which thread finished first. Only so
// many files are read ahead of `write`, so memory stays bounded by the largest files rather than the folder. An error
// in a thread (a file that cannot be read) is thrown here, when its turn comes.
void PackInOrder(const std::vector<PackFile>& files, const std::vector<PackMethod>& methods, unsigned threads,
                 bool frames, const std::function<void(PackedEntry& entry)>& write);
