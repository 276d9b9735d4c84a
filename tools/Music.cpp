/*
 * Synthesises a short piece from sine waves. ComposeMusic gives the pads, bass, arpeggio and
 * melody to a Mixer as notes timed in beats, and each note is added to two buffers of doubles, one
 * for each side. Render comes last, because it scales the whole mix by its loudest sample; the
 * volumes therefore matter only in relation to each other.
 */
#include "Music.hpp"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double Tempo = 112;         // beats a minute
// About 0.536 s, so a bar of four beats lasts about 2.14 s.
constexpr double Beat = 60.0 / Tempo; // seconds
constexpr int Bars = 16;

double Frequency(int midiNote)
{
    // Note 69 is the A at 440 Hz and twelve semitones double the frequency: note 60 gives about
    // 261.6 Hz.
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

// Attack, decay to a sustain level, release after the note's length.
double Envelope(double t, double length, double attack, double decay, double sustain, double release)
{
    // Times are in seconds from the start of the note. This test also keeps a release of 0 from
    // being divided by below.
    if (t < 0 || t > length + release)
        return 0;
    // The attack rises in a straight line to 1, where the decay takes over at 1 as well, so there
    // is no jump. After `decay` seconds about 37% of the way down to `sustain` is left.
    double level = t < attack ? t / attack : sustain + (1 - sustain) * std::exp(-(t - attack) / decay);
    // Scales whatever level the note has reached down to 0, so even a note that ends during its
    // attack stops without a click.
    if (t > length)
        level *= 1 - (t - length) / release;
    return level;
}

struct Note
{
    double start;  // beats
    double length; // beats
    int pitch;     // MIDI
};

class Mixer
{
public:
    explicit Mixer(double seconds) : m_left(static_cast<std::size_t>(seconds * MusicSampleRate)), m_right(m_left.size())
    {
    }

    // A note with harmonics `overtones` (relative strengths), placed in the stereo field.
    void Add(const Note& note, double volume, double pan, std::initializer_list<double> overtones, double attack,
             double decay, double sustain, double release, double vibrato = 0)
    {
        // Only the note's start and length are in beats; attack, decay and release are already
        // seconds.
        const double start = note.start * Beat, length = note.length * Beat;
        const auto first = static_cast<std::size_t>(start * MusicSampleRate);
        const auto count = static_cast<std::size_t>((length + release) * MusicSampleRate);
        const double f = Frequency(note.pitch);
        // A note that runs past the end of the buffers is cut there.
        for (std::size_t i = 0; i < count && first + i < m_left.size(); ++i)
        {
            const double t = static_cast<double>(i) / MusicSampleRate;
            // The vibrato swings the phase 5.5 times a second by up to `vibrato` radians, growing
            // over the first second of the note.
            const double phase = 2 * Pi * f * t + vibrato * std::sin(2 * Pi * 5.5 * t) * std::min(t, 1.0);
            double sample = 0;
            int harmonic = 1;
            // The first strength is for the pitch itself, the next for twice its frequency, and so
            // on.
            for (double strength : overtones)
                sample += strength * std::sin(phase * harmonic++);
            sample *= volume * Envelope(t, length, attack, decay, sustain, release);
            // A pan of 0 is all left, 1 all right, and 0.5 gives half to each.
            m_left[first + i] += sample * (1 - pan);
            m_right[first + i] += sample * pan;
        }
    }

    std::vector<std::int16_t> Render() const
    {
        // Above zero, so that a silent mix does not divide by zero.
        double peak = 1e-9;
        for (std::size_t i = 0; i < m_left.size(); ++i)
            peak = std::max({peak, std::abs(m_left[i]), std::abs(m_right[i])});
        std::vector<std::int16_t> samples;
        samples.reserve(m_left.size() * 2);
        // The last two seconds fade out: one second before the end, 44100 / 88200 leaves half the
        // level.
        const double fadeStart = static_cast<double>(m_left.size()) - 2.0 * MusicSampleRate;
        for (std::size_t i = 0; i < m_left.size(); ++i)
        {
            const double fade = std::clamp((static_cast<double>(m_left.size()) - static_cast<double>(i)) /
                                               (static_cast<double>(m_left.size()) - fadeStart),
                                           0.0, 1.0);
            // Left then right, as interleaved stereo needs. One peak for both sides keeps their
            // balance, and the factor 0.8 holds samples within about 26213, well inside 16 bits.
            for (double v : {m_left[i], m_right[i]})
                samples.push_back(static_cast<std::int16_t>(v / peak * 0.8 * fade * 32767));
        }
        return samples;
    }

private:
    // m_left must be declared first: the constructor sizes m_right from it.
    std::vector<double> m_left, m_right;
};
} // namespace

std::vector<std::int16_t> ComposeMusic()
{
    // I - vi - IV - V in C major, one chord a bar.
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    // Two four-bar phrases of melody (beat within the phrase, length, pitch).
    const Note phraseA[] = {{0, 1, 76},  {1, 0.5, 74}, {1.5, 0.5, 72}, {2, 1.5, 74}, {4, 1, 72},
                            {5, 1, 69},  {6, 2, 72},   {8, 1, 77},     {9, 1, 76},   {10, 1, 74},
                            {11, 1, 72}, {12, 1, 71},  {13, 1, 74},    {14, 2, 79}};
    const Note phraseB[] = {{0, 0.5, 79}, {0.5, 0.5, 77}, {1, 1, 76},  {2, 2, 72}, {4, 1, 76},
                            {5, 0.5, 74}, {5.5, 0.5, 72}, {6, 2, 69},  {8, 1, 69}, {9, 1, 72},
                            {10, 2, 77},  {12, 1, 74},    {13, 1, 71}, {14, 2, 67}};

    // 64 beats take about 34.3 s; the three seconds more leave room for the last releases, of
    // which the pads' 0.8 s is the longest.
    Mixer mixer(Bars * 4 * Beat + 3);
    for (int bar = 0; bar < Bars; ++bar)
    {
        const double at = bar * 4.0;
        // The four chords come round four times. The bass plays the root two octaves down, the
        // arpeggio the chord an octave up, switching sides at each step.
        const int* chord = chords[bar % 4];
        // Pads: soft attack, long release.
        for (int i = 0; i < 3; ++i)
            mixer.Add({at, 4, chord[i]}, 0.10, 0.3 + 0.2 * i, {1, 0.4, 0.15}, 0.4, 1.0, 0.7, 0.8, 0.002);
        // Bass: root on beats one and three.
        for (double beat : {0.0, 2.0})
            mixer.Add({at + beat, 1.8, chord[0] - 24}, 0.35, 0.5, {1, 0.5, 0.25}, 0.01, 0.3, 0.5, 0.15);
        // Arpeggio in the second half.
        if (bar >= 8)
            for (int step = 0; step < 8; ++step)
                mixer.Add({at + step * 0.5, 0.4, chord[step % 3] + 12}, 0.07, step % 2 ? 0.8 : 0.2, {1, 0.3}, 0.005,
                          0.12, 0.1, 0.1);
    }
    // Phrases alternate A, B, A, B, 16 beats apart: a note at beat 4 of the third phrase starts at
    // beat 36. Each sounds for 0.9 of its written length, which sets repeated notes apart.
    for (int phrase = 0; phrase < Bars / 4; ++phrase)
        for (const Note& note : phrase % 2 ? phraseB : phraseA)
            mixer.Add({phrase * 16 + note.start, note.length * 0.9, note.pitch}, 0.22, 0.55, {1, 0.45, 0.2, 0.1}, 0.02,
                      0.25, 0.55, 0.25, 0.015);
    return mixer.Render();
}
