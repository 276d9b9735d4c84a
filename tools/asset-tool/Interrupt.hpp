#pragma once

// Ctrl-C (SIGINT) as something the main loop waits on. The handler only sets
// a flag and, on POSIX, writes a byte to a pipe that Wait polls, so that the
// wait ends at once; on Windows Wait sleeps and reads the flag.
class InterruptWatch
{
public:
    // Takes SIGINT from now on; only one may exist at a time.
    InterruptWatch();
    // Gives SIGINT back its default action.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Waits up to `milliseconds` for SIGINT; true once it has come.
    bool Wait(int milliseconds);

#ifndef _WIN32
private:
    int m_pipe[2] = {-1, -1}; // read end, write end
#endif
};
