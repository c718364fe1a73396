/*
 * Builds a test program image from a seed: a zeroed buffer of the image size, parameters drawn
 * uniformly in [0, 1], octave ratio 1 and semitones 0, and the waveform drawn in [-1, 1].
 */
#include "PresetFixtures.h"

#include "protocol/ProgramImage.h"

#include <random>

std::vector<std::uint8_t> makeValidImage (unsigned seed)
{
    namespace img = solvane::image;
    std::vector<std::uint8_t> image (img::kSize, 0);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_real_distribution<float> wave (-1.0f, 1.0f);
    // Each float takes 4 bytes; one generator draws the parameters before the waveform, so the
    // seed fixes both, and changing the parameter count shifts every waveform value.
    for (std::size_t i = 0; i < img::kParameterCount; ++i)
        img::writeFloat (image.data(), img::kParametersOffset + 4 * i, unit (rng));
    img::writeFloat (image.data(), img::kOctaveRatioOffset, 1.0f);
    img::writeFloat (image.data(), img::kOctaveSemitonesOffset, 0.0f);
    for (std::size_t i = 0; i < img::kWaveformLength; ++i)
        img::writeFloat (image.data(), img::kWaveformOffset + 4 * i, wave (rng));
    return image;
}
