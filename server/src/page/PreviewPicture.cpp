/*
 * Turns stereo samples into a loudness profile of one byte per slice, and turns a stored profile
 * into an SVG area chart, so the picture can be drawn at any size without the audio.
 */
#include "page/PreviewPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace preview
{
std::vector<std::uint8_t> loudnessProfile (const std::vector<float>& left, const std::vector<float>& right, int sampleRate)
{
    std::vector<std::uint8_t> profile;
    // Only samples present in both channels are measured.
    const std::size_t n = std::min (left.size(), right.size());
    // At 48000 Hz a slice is 2400 samples; the floor of 1 keeps the loop advancing even for a zero
    // or tiny sample rate.
    const auto slice = (std::size_t) std::max (1L, std::lround (kSliceSeconds * sampleRate));
    for (std::size_t start = 0; start < n; start += slice)
    {
        const std::size_t end = std::min (n, start + slice);
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i)
            sum += (double) left[i] * left[i] + (double) right[i] * right[i];
        // Both channels' squares are summed, so the mean divides by twice the sample count.
        const double rms = std::sqrt (sum / (2.0 * (double) (end - start)));
        // Digital silence maps to the floor instead of taking log10 of zero.
        const double db = rms > 0.0 ? 20.0 * std::log10 (rms) : kFloorDb;
        // For example −30 dB gives (−30 + 60) / 60 × 255 = 127.5, stored as 128.
        const double scaled = (std::clamp (db, kFloorDb, 0.0) - kFloorDb) / -kFloorDb * 255.0;
        profile.push_back ((std::uint8_t) std::lround (scaled));
    }
    return profile;
}

std::string loudnessSvg (const std::vector<std::uint8_t>& profile, int width, int height)
{
    width = std::max (1, width);
    height = std::max (1, height);
    auto number = [] (double v) {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f", v);
        return std::string (text);
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string (width) + "\" height=\""
                      + std::to_string (height) + "\" viewBox=\"0 0 " + std::to_string (width) + " "
                      + std::to_string (height) + "\">";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#1d2127\"/>";
    // An empty profile leaves only the background.
    if (! profile.empty())
    {
        // Each slice a step: x from its start to its end, y from its level.
        const double step = (double) width / (double) profile.size();
        // The outline starts and ends on the bottom edge, so the polygon closes along the bottom.
        std::string points = number (0.0) + "," + number (height);
        for (std::size_t i = 0; i < profile.size(); ++i)
        {
            // SVG's y grows downward: 255 reaches the top, 0 stays on the bottom edge.
            const double y = height - (double) profile[i] / 255.0 * height;
            points += " " + number ((double) i * step) + "," + number (y);
            points += " " + number ((double) (i + 1) * step) + "," + number (y);
        }
        points += " " + number (width) + "," + number (height);
        svg += "<polygon fill=\"#4fb3bf\" points=\"" + points + "\"/>";
    }
    svg += "</svg>";
    return svg;
}
} // namespace preview
