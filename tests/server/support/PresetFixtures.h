#pragma once
#include "protocol/PresetMetaData.h"
#include "support/PresetDescription.h"

#include <cstdint>
#include <string>
#include <vector>

// Program images the server accepts: every parameter in [0, 1], octave
// semitones 0, waveform in [-1, 1], filled from a seeded generator.
std::vector<std::uint8_t> makeValidImage (unsigned seed);
