#pragma once
#include "protocol/PresetMetaData.h"

#include <cstdint>
#include <string>
#include <vector>

// Program images the server accepts: every parameter in [0, 1], octave
// semitones 0, waveform in [-1, 1], filled from a seeded generator.
std::vector<std::uint8_t> makeValidImage (unsigned seed);

// The description the presets page builds for an upload.
PresetMetaData describeUpload (const std::string& name, const std::string& author, const std::string& comments,
                               std::int32_t categories, bool isPublic);
