#pragma once

#include <cstdint>
#include <vector>

constexpr unsigned MusicSampleRate = 44100;
constexpr unsigned MusicChannels = 2;

// About 34 seconds of music: a melody over a I-vi-IV-V progression with pads
// and bass, as interleaved stereo samples.
std::vector<std::int16_t> ComposeMusic();
