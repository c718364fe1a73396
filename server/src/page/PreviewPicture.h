#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The picture beside a preview: its loudness over time. The profile is kept
// with the preview (one byte per slice); the page draws it as SVG at any size.
namespace preview
{
constexpr double kSliceSeconds = 0.05;
// The profile's range: a slice at or below the floor is 0, full scale is 255.
constexpr double kFloorDb = -60.0;

// RMS of both channels per slice, in dB, mapped linearly from [kFloorDb, 0]
// onto [0, 255]. A last, shorter slice counts too.
std::vector<std::uint8_t> loudnessProfile (const std::vector<float>& left, const std::vector<float>& right, int sampleRate);

// A self-contained SVG image (no script, no outside reference) of the
// profile as a filled outline, width x height pixels.
std::string loudnessSvg (const std::vector<std::uint8_t>& profile, int width, int height);
} // namespace preview
