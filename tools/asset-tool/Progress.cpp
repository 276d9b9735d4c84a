/*
 * Draws a one-line progress bar on standard error and redraws it in place. The constructor decides
 * once whether to show it: only for more than 4 MiB of input and on a terminal. Advance counts a
 * finished file and calls Draw at most about ten times a second, and Clear wipes the line again.
 */
#include "Progress.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace
{
constexpr std::uint64_t WorthShowing = 4u << 20;
constexpr auto Interval = std::chrono::milliseconds(100);
constexpr int BarWidth = 24;
// One short of 80 columns, so that the padded line does not wrap on a terminal of that width.
constexpr std::size_t LineWidth = 79;

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

double Megabytes(std::uint64_t bytes)
{
    return static_cast<double>(bytes) / 1e6;
}
} // namespace

// m_lastDrawn is copied from m_start, so the class must declare m_start first. Starting from that
// time also delays the first drawing by one interval.
Progress::Progress(std::size_t files, std::uint64_t bytes)
    : m_files(files), m_bytes(bytes), m_shown(bytes > WorthShowing && StderrIsTerminal()),
      m_start(std::chrono::steady_clock::now()), m_lastDrawn(m_start)
{
}

void Progress::Advance(std::uint64_t bytes)
{
    ++m_filesDone;
    m_bytesDone += bytes;
    if (!m_shown)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The last file is drawn whatever the interval, so the line does not stop short of the full
    // count.
    if (now - m_lastDrawn < Interval && m_filesDone < m_files)
        return;
    m_lastDrawn = now;
    Draw();
}

void Progress::Draw()
{
    const double seconds = std::chrono::duration<double>(m_lastDrawn - m_start).count();
    const double done = m_bytes > 0 ? static_cast<double>(m_bytesDone) / static_cast<double>(m_bytes) : 1.0;
    const int filled = static_cast<int>(done * BarWidth);
    char line[160];
    std::snprintf(line, sizeof line, "[%s%s] %3d%%  %s/%s files  %.1f/%.1f MB  %.1f MB/s",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(BarWidth - filled), '.').c_str(), static_cast<int>(done * 100),
                  std::to_string(m_filesDone).c_str(), std::to_string(m_files).c_str(), Megabytes(m_bytesDone),
                  Megabytes(m_bytes), seconds > 0 ? Megabytes(m_bytesDone) / seconds : 0.0);
    // The carriage return goes back to the line's start, and the padding covers what a longer
    // earlier line left behind.
    std::fprintf(stderr, "\r%-*s", static_cast<int>(LineWidth), line);
    std::fflush(stderr);
    m_drawn = true;
}

// Overwrites the line with spaces and returns the cursor to its start, so the next message begins
// on an empty line. Does nothing if no line is showing, so it can be called again.
void Progress::Clear()
{
    if (!m_drawn)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(LineWidth), "");
    std::fflush(stderr);
    m_drawn = false;
}
