#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The raw fuzzer's mutator, as LLVMFuzzerCustomMutator is called. Most
// byte-level mutants break the central directory, which both the loader and
// libzip then refuse, so a third of the mutants stay libFuzzer's own, byte by
// byte, and the rest are made on the archive's pieces (ZipPieces.hpp): one
// piece changed, every record that locates a piece made true again, and at
// times an entry made whole, its data recompressed with its CRC and sizes to
// match, so that inputs reach the entries' data and the comparison with
// libzip. An input that does not split into pieces is mutated byte by byte.
// `names`: names as entries store them that the fuzzer's lookups ask for.
std::size_t MutateArchive(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed,
                          const std::vector<std::string>& names);
