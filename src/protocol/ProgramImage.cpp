/*
 * Reads and writes the little-endian floats of a program image and checks an image against its
 * acceptance rules. The check tests the exact size first, then every parameter range, the octave
 * step and every waveform value, and stops at the first failure. It also turns the major*100+minor
 * program version into display text.
 */
#include "protocol/ProgramImage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace solvane::image
{
float readFloat (const void* data, std::size_t offset) noexcept
{
    // Images are little-endian, and so is every machine we build for.
    float v;
    // memcpy rather than a pointer cast, so the offset needs no float alignment and no aliasing
    // rule is broken.
    std::memcpy (&v, static_cast<const std::uint8_t*> (data) + offset, sizeof v);
    return v;
}

void writeFloat (void* data, std::size_t offset, float value) noexcept
{
    std::memcpy (static_cast<std::uint8_t*> (data) + offset, &value, sizeof value);
}

static bool octaveSemitonesAllowed (float semitones) noexcept
{
    // Non-finite and huge values are rejected before the cast to int, because converting a float
    // outside int's range is undefined behaviour.
    if (! std::isfinite (semitones) || std::fabs (semitones) > 1.0e6f)
        return false;
    const int s = (int) semitones; // truncation towards zero: -12.5 counts as -12
    return s == -24 || s == -12 || s == 0 || s == 12 || s == 24;
}

bool isAcceptable (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size != kSize)
        return false;

    for (std::size_t i = 0; i < kParameterCount; ++i)
    {
        const float v = readFloat (data, kParametersOffset + 4 * i);
        // The range test is written negated so that NaN, which fails every comparison, is rejected
        // too.
        if (! (v >= 0.0f && v <= 1.0f))
            return false;
    }

    if (! octaveSemitonesAllowed (readFloat (data, kOctaveSemitonesOffset)))
        return false;

    for (std::size_t i = 0; i < kWaveformLength; ++i)
    {
        const float v = readFloat (data, kWaveformOffset + 4 * i);
        if (! (v >= -1.0f && v <= 1.0f))
            return false;
    }
    return true;
}

const char* versionText (int version, char* buffer, std::size_t bufferSize) noexcept
{
    // 99 gives "beta 99", 103 gives "1.3" and 110 gives "1.10", since the minor part is not
    // zero-padded; snprintf truncates to bufferSize.
    if (version < 100)
        std::snprintf (buffer, bufferSize, "beta %d", version % 100);
    else
        std::snprintf (buffer, bufferSize, "%d.%d", version / 100, version % 100);
    return buffer;
}
} // namespace solvane::image
