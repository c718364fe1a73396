#pragma once
#include "protocol/ProgramImage.h"

#include <cstddef>
#include <cstdint>

namespace solvane
{
// One program. Its first image::kSize bytes are the program image byte for
// byte; the category bits after it live in memory only.
struct ProgramRecord
{
    float parameters[image::kParameterCount];
    float octaveRatio;
    float octaveSemitones;
    float thirdOctave;
    float waveform[image::kWaveformLength];
    char name[image::kNameLength + 1];
    char comments[image::kCommentsLength + 1];
    std::int32_t categories;
};

static_assert (offsetof (ProgramRecord, octaveRatio) == image::kOctaveRatioOffset);
static_assert (offsetof (ProgramRecord, octaveSemitones) == image::kOctaveSemitonesOffset);
static_assert (offsetof (ProgramRecord, thirdOctave) == image::kThirdOctaveOffset);
static_assert (offsetof (ProgramRecord, waveform) == image::kWaveformOffset);
static_assert (offsetof (ProgramRecord, name) == image::kNameOffset);
static_assert (offsetof (ProgramRecord, comments) == image::kCommentsOffset);
static_assert (offsetof (ProgramRecord, categories) >= image::kSize);
} // namespace solvane
