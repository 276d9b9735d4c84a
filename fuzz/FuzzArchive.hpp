#pragma once

#include <string>

// Where the fuzzers put the archive they make: a fresh folder of this
// process's own, so that parallel jobs never share one. Points ArchivePath at
// it and silences standard output,
// where every failed lookup writes a line.
const std::string& FuzzArchivePath();

// A second archive beside it, for a fuzzer to mount over the first.
std::string FuzzPatchPath();

// Writes `bytes` to FuzzArchivePath().
void WriteFuzzArchive(const std::string& bytes);
