#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A child process, killed if it is still running when the object goes.
class ChildProcess
{
public:
    // Starts `argv` in `folder` with `environment` added to ours; standard
    // output and error go to the files named, or to /dev/null when empty.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& out,
                 const std::filesystem::path& err);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // The exit status (128 + signal when killed), or null if it is still
    // running after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running() { return !Wait(std::chrono::milliseconds(0)); }
    // Asks it to end (SIGTERM) and waits up to `timeout`, then kills it.
    void Terminate(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// An Xvfb server of its own, on the first free display number, started with
// `options` added to ours.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const std::vector<std::string>& options = {});
    ~VirtualDisplay();

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// The loudness (RMS, 0 to 1) of each `windowMs` of a 16-bit PCM WAV file.
std::vector<double> WavLevels(const std::filesystem::path& wav, int windowMs);
