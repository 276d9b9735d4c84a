#pragma once

#include <cstddef>

// Linking CountingHeap.cpp replaces operator new and delete for the whole
// program with ones that count the bytes live at once (zlib's memory, given
// operator new, is counted too), so that what a call holds at its peak can be
// measured, even where the system would have granted gigabytes.
namespace counting_heap
{
std::size_t LiveBytes();

// Starts measuring a peak from what is live now.
void ResetPeak();
// The most bytes live at once since ResetPeak.
std::size_t PeakBytes();
} // namespace counting_heap
