#include "Interrupt.hpp"

#include <csignal>

#ifdef _WIN32
#include <chrono>
#include <thread>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace
{
volatile std::sig_atomic_t Interrupted = 0;

#ifndef _WIN32
volatile int WakeFd = -1;

// Only async-signal-safe calls here: the flag, a write that cannot block.
extern "C" void OnInterrupt(int)
{
    const int saved = errno;
    Interrupted = 1;
    if (WakeFd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(WakeFd, &byte, 1);
    }
    errno = saved;
}
#else
extern "C" void OnInterrupt(int)
{
    Interrupted = 1;
}
#endif
} // namespace

#ifdef _WIN32
InterruptWatch::InterruptWatch()
{
    Interrupted = 0;
    std::signal(SIGINT, OnInterrupt);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, SIG_DFL);
}

bool InterruptWatch::Wait(int milliseconds)
{
    // The C runtime calls the handler on a thread of its own: the flag is
    // read a few times a wait, so that Ctrl-C ends it soon.
    for (int waited = 0; waited < milliseconds && !Interrupted; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Interrupted != 0;
}
#else
InterruptWatch::InterruptWatch()
{
    Interrupted = 0;
    if (::pipe(m_pipe) == 0)
    {
        for (const int fd : m_pipe)
        {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        WakeFd = m_pipe[1];
    }
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

InterruptWatch::~InterruptWatch()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    WakeFd = -1;
    for (const int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

bool InterruptWatch::Wait(int milliseconds)
{
    if (Interrupted)
        return true;
    // Without a pipe (none could be made) the wait still ends on time, and
    // poll returns early with EINTR when the signal lands during it.
    pollfd wake = {m_pipe[0], POLLIN, 0};
    if (::poll(&wake, m_pipe[0] >= 0 ? 1 : 0, milliseconds) > 0)
    {
        char drained[16];
        while (::read(m_pipe[0], drained, sizeof drained) > 0)
            continue;
    }
    return Interrupted != 0;
}
#endif
