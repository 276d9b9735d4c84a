#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Content compressed as ZIP entries hold it, by the same libraries the loader
// reads them with: tests, fuzzers and benchmarks write every method.

// bzip2 (method 12): one stream, 900 kB blocks unless asked.
std::string Bzip2(const std::string& content, int blockSize = 9);
// LZMA (method 14): ZIP's 4-byte header, the 5 bytes of properties, then raw
// LZMA1, with the end marker (general-purpose bit 1) or without it; the
// preset's dictionary unless `dictionary` is given.
std::string Lzma(const std::string& content, bool endMarker = true, std::uint32_t dictionary = 0, int preset = 6);
// xz (method 95): one .xz stream.
std::string Xz(const std::string& content, int preset = 6);
// xz: one .xz stream of blocks of `blockSize` bytes of content each, ended
// by full flushes (their sizes in the index only, as the xz tool's
// single-threaded writer leaves them).
std::string XzBlocks(const std::string& content, std::size_t blockSize, int preset = 0);
// Zstandard (method 93): one frame, its content size in its header.
std::string Zstd(const std::string& content, int level = 3);
// A Zstandard frame holding `content` in one raw block, with no content size
// and a window of 2^windowLog bytes declared: what a streaming writer with a
// large window writes, made without allocating the window.
std::string ZstdRawFrame(const std::string& content, int windowLog);

// By method number: 0 as is, 8 deflated, or one of the above with a small
// window (quick to write, as fuzzers want): bzip2's 100 kB blocks, a 64 KiB
// LZMA dictionary with the end marker, xz's preset 0.
std::string Compress(std::uint16_t method, const std::string& content);
