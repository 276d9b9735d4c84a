#pragma once

#include <SFML/Config.hpp>

#include <vector>

constexpr unsigned MusicSampleRate = 44100;
constexpr unsigned MusicChannels = 2;

// About 34 seconds of music: a melody over a I-vi-IV-V progression with pads
// and bass, as interleaved stereo samples.
std::vector<sf::Int16> ComposeMusic();
