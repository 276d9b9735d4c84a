/*
 * Runs programs and a virtual X server for the tests, and measures how loud a recorded WAV file
 * is. A child is forked with its output redirected, then polled until its status can be collected.
 * Once collected, the status stays in m_status, which keeps later calls from waiting on or
 * signalling a process that has already been reaped. The display server is started the same way,
 * but reports its display number through a pipe.
 */
#include "Processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace
{
// Puts the file in place of `fd`, so the program started by exec inherits it. If the file can't be
// opened, `fd` stays as it was.
void Redirect(const std::filesystem::path& path, int fd)
{
    const int file = ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0)
    {
        ::dup2(file, fd);
        ::close(file);
    }
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                           const std::map<std::string, std::string>& environment, const std::filesystem::path& out,
                           const std::filesystem::path& err)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid > 0)
        return;
    // The child: only async-signal-safe work from here on, then exec.
    Redirect(out, STDOUT_FILENO);
    Redirect(err, STDERR_FILENO);
    for (const auto& [name, value] : environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    // The shell's codes: 126 here, 127 when the program can't be started. _exit skips the exit
    // handlers and stream buffers copied from the parent.
    if (::chdir(folder.c_str()) != 0)
        ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

ChildProcess::~ChildProcess()
{
    // A status means the process is reaped and its number may belong to another by now, so it must
    // not be signalled.
    if (m_pid > 0 && !m_status)
    {
        ::kill(m_pid, SIGKILL);
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status)
    {
        int raw = 0;
        // With WNOHANG this returns 0 while the child runs, so a timeout of zero checks once and
        // returns.
        if (::waitpid(m_pid, &raw, WNOHANG) == m_pid)
            m_status = StatusOf(raw);
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void ChildProcess::Terminate(std::chrono::milliseconds timeout)
{
    if (m_status)
        return;
    ::kill(m_pid, SIGTERM);
    if (!Wait(timeout))
    {
        ::kill(m_pid, SIGKILL);
        // SIGKILL can't be caught, so this normally ends at once; it also records the status.
        Wait(std::chrono::hours(1));
    }
}

VirtualDisplay::VirtualDisplay(const std::vector<std::string>& options)
{
    std::vector<std::string> argv{"Xvfb",         "-displayfd", "",    "-screen", "0",
                                  "1600x1200x24", "-nolisten",  "tcp", "-noreset"};
    argv.insert(argv.end(), options.begin(), options.end());
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    // Must come before `args` takes its pointers, since assigning to a string can move its
    // characters.
    argv[2] = std::to_string(pipeFds[1]);
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0)
    {
        ::close(pipeFds[0]);
        Redirect("", STDOUT_FILENO);
        Redirect("", STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd wait{pipeFds[0], POLLIN, 0};
    char c = 0;
    // Reads "99\n" as "99", waiting up to 20 seconds for each byte. If the server exits, read
    // returns 0 and the loop ends, because our copy of the write end is closed.
    while (::poll(&wait, 1, 20000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeFds[0]);
    // Reaped here because the destructor doesn't run when a constructor throws.
    if (number.empty())
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

std::vector<double> WavLevels(const std::filesystem::path& wav, int windowMs)
{
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    unsigned channels = 0, rate = 0, bits = 0;
    // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size before
    // its body.
    std::size_t at = 12;
    while (at + 8 <= bytes.size())
    {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = u32(at + 4);
        if (id == "fmt ")
        {
            channels = u16(at + 10);
            rate = u32(at + 12);
            bits = u16(at + 22);
        }
        if (id == "data")
        {
            // Leaves `at` on the first sample.
            at += 8;
            break;
        }
        at += 8 + size;
    }
    if (bits != 16 || channels == 0 || rate == 0)
        throw std::runtime_error("not a 16-bit PCM WAV file: " + wav.string());
    // The data size stays 0 until the writer closes; read to the end of the file.
    const std::size_t frame = channels * 2;
    const std::size_t framesPerWindow = rate * static_cast<unsigned>(windowMs) / 1000;
    std::vector<double> levels;
    // A last window that isn't full is dropped. At 44100 Hz stereo, 50 ms is 2205 frames, or 8820
    // bytes.
    for (std::size_t start = at; start + framesPerWindow * frame <= bytes.size(); start += framesPerWindow * frame)
    {
        double sum = 0;
        for (std::size_t i = 0; i < framesPerWindow * channels; ++i)
        {
            // The cast brings back the sign, so samples run from -1 to just under 1.
            const double sample = static_cast<std::int16_t>(u16(start + i * 2)) / 32768.0;
            sum += sample * sample;
        }
        levels.push_back(std::sqrt(sum / static_cast<double>(framesPerWindow * channels)));
    }
    return levels;
}
