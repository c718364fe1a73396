// Host state chunks: any bytes, any size. An image is either rejected with
// nothing changed, or accepted and then saved back byte for byte (apart from
// the two text terminators and the version stamp, which the engine owns).
#include "protocol/ProgramImage.h"
#include "core/Solvane.h"
#include "protocol/UserPresentException.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
std::vector<std::uint8_t> chunkOf (solvane::Solvane& e)
{
    void* data = nullptr;
    const int size = e.getChunk (&data, false);
    std::vector<std::uint8_t> bytes ((std::uint8_t*) data, (std::uint8_t*) data + size);
    delete[] static_cast<std::uint8_t*> (data);
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static solvane::Solvane engine;
    const auto before = chunkOf (engine);

    int taken = 0;
    bool threw = false;
    try
    {
        taken = engine.setChunk (data, (int) size, false);
    }
    catch (const UserPresentException&)
    {
        threw = true;
    }

    if (threw != (size != solvane::image::kSize))
        std::abort();
    const bool acceptable = solvane::image::isAcceptable (data, size);
    if (! threw && (taken != 0) != acceptable)
        std::abort();

    const auto after = chunkOf (engine);
    if (taken == 0)
    {
        if (after != before)
            std::abort(); // a rejected image changed the sound
        return 0;
    }
    auto expected = std::vector<std::uint8_t> (data, data + size);
    expected[solvane::image::kNameOffset + solvane::image::kNameLength] = 0;
    expected[solvane::image::kCommentsOffset + solvane::image::kCommentsLength] = 0;
    solvane::image::writeFloat (expected.data(), 4 * 771, (float) solvane::image::kVersion / 10000.0f);
    // The octave fields are saved from the live values, which follow parameter 63.
    const float octaveParameter = solvane::image::readFloat (data, 4 * 63);
    const int k = (int) std::floor (4.0 * (double) octaveParameter + 0.5);
    static constexpr float ratios[] = { 0.25f, 0.5f, 1.0f, 2.0f, 4.0f };
    static constexpr float semitones[] = { -24.0f, -12.0f, 0.0f, 12.0f, 24.0f };
    solvane::image::writeFloat (expected.data(), solvane::image::kOctaveRatioOffset, ratios[k]);
    solvane::image::writeFloat (expected.data(), solvane::image::kOctaveSemitonesOffset, semitones[k]);
    solvane::image::writeFloat (expected.data(), solvane::image::kThirdOctaveOffset, 0.0f);
    // Each spline point's "present" flag (parameters 90, 120, ..., 540) is
    // always stored as 1, whatever the image holds.
    for (int point = 0; point < 16; ++point)
        solvane::image::writeFloat (expected.data(), 4 * (90 + 30 * point), 1.0f);
    // The captured waveform is saved from the engine's tables, not the image.
    std::memcpy (expected.data() + solvane::image::kWaveformOffset, after.data() + solvane::image::kWaveformOffset, 4 * 4096);
    if (after != expected)
        std::abort();
    return 0;
}
