#pragma once

#include "Processes.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

// Sends what a program plays to a 16-bit stereo WAV file at real-time pace,
// with no sound card. SFML 2 plays through OpenAL Soft, whose wave backend
// writes the file. SFML 3 plays through miniaudio, so a PulseAudio daemon of
// our own with a null sink takes the sound, and parec records its monitor.
class SoundCapture
{
public:
    // Works in `folder` (which must exist) and writes `wav`.
    SoundCapture(const std::filesystem::path& folder, const std::filesystem::path& wav);
    ~SoundCapture();

    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // What the program to be heard needs in its environment.
    const std::map<std::string, std::string>& Environment() const { return m_environment; }

    // Ends the recording, so that the file holds everything played so far.
    void Finish();

private:
    std::map<std::string, std::string> m_environment;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_recorder;
};
