#pragma once

#include <SFML/Graphics/Image.hpp>

// A sunset over mountains and a lake, sized for the demo's window.
sf::Image PaintPicture(unsigned width, unsigned height);
