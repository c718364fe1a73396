#pragma once
#include "solvane/Version.h"

#include <cstddef>
#include <cstdint>

// The byte image of one program: host state chunk, preset-file payload and the
// preset exchanged with the preset service. Flat little-endian floats, no header.
namespace solvane::image
{
// The program version presets and protocol messages carry: major * 100 + minor
// of the project version (103, shown as "1.3", for 1.3.0).
constexpr int kVersion = SOLVANE_VERSION_MAJOR * 100 + SOLVANE_VERSION_MINOR;
constexpr std::size_t kParameterCount = 1770;
constexpr std::size_t kWaveformLength = 4096;
constexpr std::size_t kNameLength = 24;
constexpr std::size_t kCommentsLength = 256;

constexpr std::size_t kParametersOffset = 0;
constexpr std::size_t kOctaveRatioOffset = 7080;
constexpr std::size_t kOctaveSemitonesOffset = 7084;
constexpr std::size_t kThirdOctaveOffset = 7088;
constexpr std::size_t kWaveformOffset = 7092;
constexpr std::size_t kNameOffset = 23476;
constexpr std::size_t kCommentsOffset = 23501;
constexpr std::size_t kSize = 23758;

static_assert (kWaveformOffset + 4 * kWaveformLength == kNameOffset);
static_assert (kNameOffset + kNameLength + 1 == kCommentsOffset);
static_assert (kCommentsOffset + kCommentsLength + 1 == kSize);

// The acceptance rules every reader of an image applies: exactly kSize bytes,
// every parameter in [0, 1] (NaN counts as out of range), octave semitones that
// truncate to -24, -12, 0, 12 or 24, and every waveform value in [-1, 1].
bool isAcceptable (const void* data, std::size_t size) noexcept;

float readFloat (const void* data, std::size_t offset) noexcept;
void writeFloat (void* data, std::size_t offset, float value) noexcept;

// "1.3" for 103; versions below 100 are betas ("beta 99").
const char* versionText (int version, char* buffer, std::size_t bufferSize) noexcept;
} // namespace solvane::image
