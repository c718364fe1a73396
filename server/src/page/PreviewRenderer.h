#pragma once
#include "page/PreviewPhrase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Renders a preset's preview with the engine the plug-in plays: the program
// image is loaded as the plug-in loads a preset, then the phrase of its
// category is played into it as a host would, with its transport running at
// 120 beats per minute from the first beat.
namespace preview
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 512;

struct RenderLimits
{
    // Wall-clock time one render may take; a slower one is given up.
    double budgetSeconds = 5.0;
    // A render whose peak stays under this (about -80 dB) is silence.
    float silencePeak = 1.0e-4f;
};

struct RenderedPreview
{
    bool ok = false;
    std::string problem; // why there is no preview, when !ok
    std::vector<float> left, right;
    double renderSeconds = 0.0; // wall-clock
    float peak = 0.0f;
};

// A ".SolvaneKVPreset" file as a preview needs it: the program image, the
// categories and the name from its description. An unreadable file gives an
// empty image.
struct PresetFileContents
{
    std::vector<std::uint8_t> image;
    std::int32_t categories = 0;
    std::string name;
};
PresetFileContents readPresetFile (const std::string& path);

// imageBytes: the program image as stored (23758 bytes). Never throws: a
// damaged image, non-finite samples, silence or a render over its budget
// give a RenderedPreview with ok false and the reason.
RenderedPreview renderPreview (const std::uint8_t* imageBytes, std::size_t imageSize, std::int32_t categories,
                               const RenderLimits& limits = {});
} // namespace preview
