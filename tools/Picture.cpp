/*
 * Paints a landscape by computing each pixel from its coordinates alone, so the same size gives
 * the same picture each time. The layers go on from back to front: sky and sun, stars, three
 * ridges, then the water's tint and glitter, and grain over everything. Pixels below the horizon
 * run through the same steps with mirrored coordinates, which makes the reflection.
 */
#include "Picture.hpp"
#include "SfmlMedia.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
struct Rgb
{
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t)
{
    // Beyond 0 to 1 the sum would run past both colours and out of the channel range.
    t = std::clamp(t, 0.f, 1.f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Cheap deterministic hash noise in [0, 1).
float Hash(std::uint32_t x, std::uint32_t y)
{
    // Relies on unsigned overflow wrapping around. The low 16 bits are kept, so the largest result
    // is 65535 / 65536, just below 1.
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffffu) / 65536.f;
}

// A mountain ridge: its height above the horizon at column x.
float Ridge(float x, float scale, float phase, float height)
{
    // The weights add up to 0.96, so the result stays between about 0.12 and 0.98 of `height`. It
    // must not reach zero, because the haze is divided by it.
    const float s = std::sin(x * 0.011f * scale + phase) * 0.5f + std::sin(x * 0.027f * scale + phase * 2.3f) * 0.3f +
                    std::sin(x * 0.071f * scale + phase * 0.7f) * 0.12f + std::sin(x * 0.19f * scale) * 0.04f;
    return height * (0.55f + 0.45f * s);
}

Rgb Sky(float y, float horizon, float dx, float dy)
{
    const Rgb top{18, 24, 74}, middle{118, 60, 130}, low{250, 140, 70};
    const float t = y / horizon;
    // Both halves give `middle` at 0.6, so no seam shows between them.
    Rgb sky = t < 0.6f ? Mix(top, middle, t / 0.6f) : Mix(middle, low, (t - 0.6f) / 0.4f);
    // The sun and its glow.
    const float distance = std::sqrt(dx * dx + dy * dy);
    // The glow drops to about 37% at 90 pixels from the sun's centre.
    const float glow = std::exp(-distance / 90.f);
    sky = Mix(sky, Rgb{255, 214, 140}, glow * 0.9f);
    // The sixth power keeps the disc bright almost to its rim: halfway out only 1.6% of the sky
    // shows, and at 46 pixels all of it, which softens the edge.
    if (distance < 46.f)
        sky = Mix(Rgb{255, 246, 200}, sky, std::pow(distance / 46.f, 6.f));
    return sky;
}
} // namespace

sf::Image PaintPicture(unsigned width, unsigned height)
{
    sf::Image image = BlankImage(width, height);
    const float horizon = static_cast<float>(height) * 0.68f;
    const float sunX = static_cast<float>(width) * 0.62f, sunY = horizon - 40.f;
    const Rgb far{120, 70, 120}, near{60, 30, 70}, nearest{25, 14, 38};

    for (unsigned py = 0; py < height; ++py)
        for (unsigned px = 0; px < width; ++px)
        {
            const float x = static_cast<float>(px), y = static_cast<float>(py);
            // Below the horizon the lake mirrors the scene, with ripples.
            const bool water = y > horizon;
            // The sideways shift grows by 4% of the distance below the horizon, so the reflection
            // is still at the far shore and breaks up towards the viewer.
            const float ripple = water ? std::sin(y * 0.9f + std::sin(x * 0.05f) * 2.f) * (y - horizon) * 0.04f : 0.f;
            // A row 10 pixels below the horizon shows what stands 10 pixels above it.
            const float sy = water ? 2.f * horizon - y : y;
            const float sx = x + ripple;

            Rgb colour = Sky(sy, horizon, sx - sunX, sy - sunY);
            // About one pixel in 670 becomes a star, in the upper sky only. Stars come before the
            // ridges so that a ridge can cover them.
            if (!water && sy < horizon * 0.55f && Hash(px, py) > 0.9985f)
                colour = Mix(colour, Rgb{255, 255, 240}, 0.8f);
            const float heights[] = {Ridge(sx, 0.6f, 1.f, 150.f), Ridge(sx, 1.f, 4.f, 95.f),
                                     Ridge(sx, 1.7f, 9.f, 45.f)};
            const Rgb shades[] = {far, near, nearest};
            // Farthest first, so that a nearer ridge paints over those behind it.
            for (int layer = 0; layer < 3; ++layer)
                if (horizon - sy < heights[layer])
                {
                    // Haze lightens the ridges towards their foot.
                    const float haze = (sy - (horizon - heights[layer])) / heights[layer];
                    // The haze is 0 at the crest and 1 at the foot, and weaker on nearer ridges:
                    // at most 0.35, 0.25 and 0.15.
                    colour = Mix(shades[layer], Rgb{200, 110, 110}, haze * (0.35f - 0.1f * static_cast<float>(layer)));
                }
            if (water)
            {
                // From 0 at the horizon to nearly 1 at the bottom edge, which takes the tint from
                // 25% to almost 70%.
                const float depth = (y - horizon) / (static_cast<float>(height) - horizon);
                colour = Mix(colour, Rgb{20, 30, 60}, 0.25f + depth * 0.45f);
                // The sun's path across the water.
                const float path = std::exp(-std::abs(x - sunX) / (18.f + depth * 60.f));
                // Dividing the column by 3 makes each glint three pixels wide and one row high;
                // about 45% of them light up.
                if (Hash(px / 3, py) > 0.55f)
                    colour = Mix(colour, Rgb{255, 220, 150}, path * 0.8f);
            }
            // Up to 3 either way and the same for all three channels, so it changes brightness
            // more than hue. The shifted coordinates keep it from following the star pattern.
            const float grain = (Hash(px + 7, py + 3) - 0.5f) * 6.f;
            // The clamp must come before the cast, as converting a float outside the range of the
            // integer is undefined.
            auto channel = [grain](float v) { return static_cast<std::uint8_t>(std::clamp(v + grain, 0.f, 255.f)); };
            SetPixel(image, px, py, sf::Color(channel(colour.r), channel(colour.g), channel(colour.b)));
        }
    return image;
}
