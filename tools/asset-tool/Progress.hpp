#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// A progress bar on standard error (files, bytes, rate), drawn only when that
// is a terminal and there is enough to pack for it to be worth watching;
// otherwise it prints nothing.
class Progress
{
public:
    Progress(std::size_t files, std::uint64_t bytes);
    ~Progress() { Clear(); }

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more file done, of `bytes` bytes.
    void Advance(std::uint64_t bytes);
    // Takes the bar off the screen, before the summary is printed.
    void Clear();

private:
    void Draw();

    std::size_t m_files;
    std::uint64_t m_bytes;
    std::size_t m_filesDone = 0;
    std::uint64_t m_bytesDone = 0;
    bool m_shown = false;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDrawn;
};
