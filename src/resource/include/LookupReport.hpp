#pragma once

#include <string>

// For tools that help whoever packs an archive: what the loader makes of the
// names it stores. Games need none of this; OpenFile never calls it.

// Why a stored entry name can never be the answer to a lookup, or null when a
// lookup can reach it. A lookup name is normalised first (no backslash, no
// "/.."), and names of 256 bytes or more never match. As in the lookup, a
// stored name ends at its first NUL.
const char* UnreachableEntryName(const std::string& stored);

// The stored name as the lookup compares it: up to its first NUL, ASCII
// letters folded to upper case. Two entries with the same folded name are the
// same to a lookup, and the first in the directory wins.
std::string FoldedEntryName(const std::string& stored);
