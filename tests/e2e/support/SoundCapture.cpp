#include "SoundCapture.hpp"

#include <SFML/Config.hpp>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if SFML_VERSION_MAJOR >= 3

namespace
{
// Waits until `ready` holds or `process` has ended, for up to 20 seconds.
template <typename Ready> bool AwaitReady(ChildProcess& process, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready())
    {
        if (!process.Running() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A file size that says the WAV header is written and samples follow it.
bool HasSamples(const fs::path& wav)
{
    std::error_code error;
    return fs::file_size(wav, error) > 1024 && !error;
}
} // namespace

SoundCapture::SoundCapture(const fs::path& folder, const fs::path& wav)
{
    const fs::path pulse = folder / "pulse";
    fs::create_directories(pulse);
    const fs::path socket = pulse / "native";
    // Everything the daemon and its clients keep (cookie, state) stays here.
    m_environment = {{"PULSE_SERVER", "unix:" + socket.string()},
                     {"PULSE_COOKIE", (pulse / "cookie").string()},
                     {"PULSE_RUNTIME_PATH", pulse.string()},
                     {"PULSE_STATE_PATH", pulse.string()}};
    // No configuration files (-n), no idle exit, no real-time scheduling; any
    // client may connect to the socket.
    m_server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                                 "--realtime=no", "--high-priority=no", "-L",
                                 "module-null-sink sink_name=capture rate=44100 channels=2", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
        pulse, m_environment, "", pulse / "pulseaudio.log");
    if (!AwaitReady(*m_server, [&] { return fs::exists(socket); }))
        throw std::runtime_error("PulseAudio did not start (is the pulseaudio package installed?): see " +
                                 (pulse / "pulseaudio.log").string());

    // The null sink plays silence when nothing else plays, so samples arrive
    // as soon as the recorder is connected: from then on nothing is missed.
    m_recorder = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "--device=capture.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                                 "--latency-msec=20", "--file-format=wav", wav.string()},
        pulse, m_environment, "", pulse / "parec.log");
    if (!AwaitReady(*m_recorder, [&] { return HasSamples(wav); }))
        throw std::runtime_error("parec did not record (is the pulseaudio-utils package installed?): see " +
                                 (pulse / "parec.log").string());
}

void SoundCapture::Finish()
{
    // parec completes the file's header when it is asked to stop.
    if (m_recorder)
        m_recorder->Terminate(5s);
}

#else

SoundCapture::SoundCapture(const fs::path& folder, const fs::path& wav)
{
    const fs::path config = folder / "alsoft.conf";
    std::ofstream(config) << "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                          << "[wave]\nfile = " << wav.string() << "\n";
    m_environment = {{"ALSOFT_CONF", config.string()}};
}

void SoundCapture::Finish()
{
    // OpenAL Soft has written the file by the time the program has ended.
}

#endif

SoundCapture::~SoundCapture()
{
    if (m_recorder)
        m_recorder->Terminate(5s);
    if (m_server)
        m_server->Terminate(5s);
}
