#include "engine/effects/ChorusUnit.h"

#include "core/TimeBase.h"
#include "engine/effects/EffectSineTable.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr std::array<double, ChorusUnit::kNumTaps> kBaseDelays { 17.0, 43.0, 67.0 };
constexpr double kTimeOffset = 0.025;     // keeps the shortest time above zero
constexpr double kDepthAtZeroTime = 0.75; // longer times get less modulation
constexpr double kDepthTimeSlope = 0.7;
constexpr double kMinRateHz = 0.1;
constexpr double kRateSpanHz = 10.0;
constexpr double kMonoSmoothing = 0.99, kMonoStep = 0.01;
constexpr int kRingMask = ChorusUnit::kRingSize - 1;
static_assert ((ChorusUnit::kRingSize & kRingMask) == 0, "the ring is indexed with a mask");
} // namespace

ChorusUnit::ChorusUnit (double tapScale) : scale (tapScale)
{
    lfo.shape = Lfo::kSine;
    lfo.setShapeTables (EffectSineTable::get(), nullptr, nullptr, nullptr);
}

void ChorusUnit::prepare (int maxBlock)
{
    lfo.prepare (maxBlock);
}

void ChorusUnit::reset() noexcept
{
    ring.fill (0.0f);
    writeIndex = 0;
    lfo.resetPhase();
    lfo.clearBuffer();
    monoMix = 0.0;
    silentRun = kRingSize;
}

void ChorusUnit::restartAt (double seconds, const Settings& s) noexcept
{
    updateBlockSettings (s);
    lfo.restartAt (seconds, 0.0, 0.0);
    monoMix = s.mix;
    if (silentRun >= kRingSize)
        writeIndex = 0; // an empty ring starts from the front, as after a reset
}

void ChorusUnit::updateBlockSettings (const Settings& s) noexcept
{
    const double t = s.time;
    depth = (kDepthAtZeroTime - kDepthTimeSlope * std::sqrt (t)) * s.modulation;
    lfo.setRateHz (kMinRateHz + kRateSpanHz * s.rate);
    const double timeFactor = TimeBase::ratioOf (lfo.timeBase) * scale * (t * t + kTimeOffset);
    for (size_t k = 0; k < kBaseDelays.size(); ++k)
        tapDelays[k] = kBaseDelays[k] * timeFactor;
}

void ChorusUnit::remember (const float* samples, int n) noexcept
{
    int trailing = 0;
    while (trailing < n && samples[n - 1 - trailing] == 0.0f)
        ++trailing;
    silentRun = trailing == n ? std::min (silentRun + n, kRingSize) : trailing;
}

void ChorusUnit::process (float* samples, int n, const Settings& s, bool monoMixing) noexcept
{
    // Below the minimum mix nothing is mixed in, but the ring keeps recording
    // and the sweep keeps moving, so switching the chorus on later plays the
    // recent input at the sweep's current place.
    const bool mixing = s.mix >= kMinimumMix;
    updateBlockSettings (s);

    // A ring holding nothing but zeros, fed zeros, gives a wet signal of
    // exactly +0 and an output of +0 whatever the mix: only the sweep, the
    // write index and the mono smoother move.
    bool silentBlock = silentRun >= kRingSize && s.mix <= 1.0 && std::isfinite (depth);
    for (const double delay : tapDelays)
        silentBlock = silentBlock && std::isfinite (delay);
    for (int i = 0; silentBlock && i < n; ++i)
        silentBlock = samples[i] == 0.0f;
    // Counted on the input, before the block is overwritten by the output.
    remember (samples, n);

    if (! mixing || silentBlock)
    {
        int w = writeIndex;
        for (int done = 0; done < n;)
        {
            const int chunk = std::min (n - done, lfo.getCapacity());
            lfo.renderBlock (chunk);
            done += chunk;
        }
        for (int i = 0; i < n; ++i)
        {
            w = (w + 1) & kRingMask;
            ring[(size_t) w] = samples[i];
        }
        writeIndex = w;
        if (! mixing)
            return;

        double smoothed = monoMix;
        if (monoMixing)
            for (int i = 0; i < n; ++i)
                smoothed = kMonoSmoothing * smoothed + kMonoStep * s.mix;
        monoMix = smoothed;
        std::fill (samples, samples + n, 0.0f);
        return;
    }

    const double tapNormaliser = 1.0 / std::sqrt ((double) kNumTaps);
    const double wetGain = std::sqrt (s.mix), dryGain = std::sqrt (1.0 - s.mix);
    const double* modulation = lfo.getBuffer();

    int w = writeIndex;
    double smoothed = monoMix;
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, lfo.getCapacity());
        lfo.renderBlock (chunk);
        for (int i = 0; i < chunk; ++i)
        {
            float* sample = samples + done + i;
            w = (w + 1) & kRingMask;
            ring[(size_t) w] = *sample;

            const double m = modulation[i];
            double sum = 0.0;
            for (const double delay : tapDelays)
            {
                const double d = delay * (1.0 + m * depth);
                const int whole = (int) d;
                const double frac = d - whole;
                sum += (1.0 - frac) * ring[(size_t) ((w - whole) & kRingMask)]
                       + frac * ring[(size_t) ((w - whole - 1) & kRingMask)];
            }
            const double wet = sum * tapNormaliser;
            const double dry = *sample;

            if (monoMixing)
            {
                smoothed = kMonoSmoothing * smoothed + kMonoStep * s.mix;
                *sample = (float) (std::sqrt (smoothed) * wet + std::sqrt (1.0 - smoothed) * dry);
            }
            else
            {
                *sample = (float) (wetGain * wet + dryGain * dry);
            }
        }
        done += chunk;
    }
    writeIndex = w;
    monoMix = smoothed;
}
} // namespace solvane
