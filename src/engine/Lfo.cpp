/*
 * An oscillator whose phase runs over 4096 units per cycle and indexes 4096-entry shape tables,
 * except reverse saw, which is computed. renderBlock fills one value per sample, wrapping phase.
 * Another LFO's buffer can scale the phase step, and a synced LFO jumps to phaseOffset when its
 * countdown reaches zero. renderOneShot plays a single cycle (two for reverse saw) with its
 * master's increment and shape, then outputs zeros. Rates become a per-sample phase increment
 * through the time base's sample rate.
 */
#include "engine/Lfo.h"

#include "core/TimeBase.h"
#include "engine/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kMinRateHz = 0.05;
constexpr double kRateSpanHz = 30.0;
} // namespace

Lfo::Lfo() : buffer ((size_t) kInitialCapacity, 0.0)
{
    setRateHz (rate);
}

void Lfo::setRateFromParameter (double x) noexcept
{
    x = std::clamp (x, 0.0, 1.0);
    // x 0.5 gives 30 x 0.125 + 0.05 = 3.8 Hz; x 1 gives 30.05 Hz.
    double hz = kRateSpanHz * x * x * x + kMinRateHz;
    if (tempoSync != 0)
    {
        const double bpm = TimeBase::bpmOf (timeBase);
        hz = TempoDivisions::lookup (hz, bpm).rateHz (bpm);
    }
    setRateHz (hz);
}

void Lfo::setRateHz (double hz) noexcept
{
    rate = hz;
    // 1 Hz at 44100 Hz gives 4096 / 44100, about 0.093 units per sample.
    increment = hz * kCycle / TimeBase::rateOf (timeBase);
}

void Lfo::setSync (bool on) noexcept
{
    const bool wasOn = tempoSync.get() != 0;
    tempoSync = on ? 1 : 0;
    if (wasOn && ! on)
        syncCountdown = -1;
}

void Lfo::restartAt (double seconds, double beats, double bpm) noexcept
{
    double cycles = seconds * rate;
    double start = 0.0;
    if (tempoSync != 0)
    {
        // Beats are turned into seconds at the tempo: 3 beats at 120 bpm and 1 Hz give 1.5 cycles,
        // so the phase is start + 2048 units.
        cycles = bpm > 0.0 ? beats * 60.0 / bpm * rate : 0.0;
        start = phaseOffset;
        syncCountdown = -1;
    }
    double ph = std::fmod (start + (cycles - std::floor (cycles)) * kCycle, kCycle);
    // Catches NaN or infinite results from extreme inputs.
    if (! (ph >= 0.0 && ph < kCycle))
        ph = 0.0;
    phase = ph;
}

void Lfo::prepare (int maxBlock)
{
    size_t needed = 16;
    // Capacity becomes a power of two of at least 16 that covers maxBlock: 300 gives 512. The
    // buffer never shrinks.
    while (needed < (size_t) maxBlock)
        needed <<= 1;
    if (needed > buffer.size())
        buffer.resize (needed, 0.0);
}

void Lfo::clearBuffer() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0);
}

void Lfo::setShapeTables (const double* sine, const double* saw, const double* triangle, const double* square) noexcept
{
    sineTable = sine;
    sawTable = saw;
    triangleTable = triangle;
    squareTable = square;
}

void Lfo::renderBlock (int n) noexcept
{
    n = std::min (n, (int) buffer.size());
    const int shapeCode = shape;
    if (shapeCode < kSine || shapeCode > kCaptured)
        return; // an unknown shape leaves the buffer as it was

    const double* table = tableFor (shapeCode);
    const double m = modulationAmount != nullptr ? modulationAmount->get() : 0.0;
    // The modulator's buffer may be a voice's own LFO, sized for the host block.
    const double* mod = (modulator != nullptr && m > 0.005 && modulator->getCapacity() >= n) ? modulator->getBuffer() : nullptr;
    const double inc = increment;
    const bool synced = tempoSync != 0;
    std::int32_t countdown = syncCountdown;
    double ph = phase;
    if (! (ph >= 0.0 && ph < kCycle))
        ph = 0.0;

    for (int i = 0; i < n; ++i)
    {
        if (shapeCode == kReverseSaw)
            buffer[(size_t) i] = 1.0 - ph / 2048.0;
        else
            buffer[(size_t) i] = table != nullptr ? table[(int) ph] : 0.0;

        // The step is scaled by 1 + 2 m² x modulator. With m 1 and a modulator value of -1, the
        // step is negated and phase runs backwards.
        ph += mod != nullptr ? (1.0 + 2.0 * m * m * mod[i]) * inc : inc;
        if (ph >= kCycle || ph < 0.0)
        {
            ph = std::fmod (ph, kCycle);
            // fmod keeps the sign of a negative phase, so one cycle is added.
            if (ph < 0.0)
                ph += kCycle;
            if (! (ph >= 0.0 && ph < kCycle))
                ph = 0.0;
        }

        if (synced)
        {
            --countdown;
            // The countdown drops once per sample; the reset fires only on the sample where it
            // hits exactly 0.
            if (countdown == 0)
                ph = phaseOffset;
        }
    }
    phase = ph;
    if (synced)
        syncCountdown = countdown;
}

void Lfo::restart() noexcept
{
    phase = 0.0;
    oneShotState = kRunning;
    clearBuffer();
}

void Lfo::renderOneShot (int n) noexcept
{
    n = std::min (n, (int) buffer.size());
    // An idle LFO leaves its buffer untouched.
    if (oneShotState == kIdle)
        return;
    if (master != nullptr)
    {
        // These are copied on every call, so the master's rate and shape changes reach the voice
        // mid-note.
        increment = master->increment.get();
        shape = master->shape.get();
    }
    const int shapeCode = shape;
    double* out = buffer.data();
    if (oneShotState == kFinished || shapeCode < kSine || shapeCode > kCaptured)
    {
        std::fill (out, out + n, 0.0);
        return;
    }

    const double inc = increment;
    double ph = phase;
    int i = 0;
    if (shapeCode == kReverseSaw)
    {
        // Falls from 2 to 0 over two cycles.
        constexpr double kEnd = 2.0 * kCycle;
        for (; i < n && ph < kEnd; ++i)
        {
            // Runs over twice the cycle length, falling from 2 towards 0.
            out[i] = 2.0 - ph / kCycle;
            ph += inc;
        }
        if (! (ph < kEnd))
            oneShotState = kFinished;
    }
    else
    {
        const double* table = tableFor (shapeCode);
        for (; i < n && ph < kCycle; ++i)
        {
            out[i] = table != nullptr && ph >= 0.0 ? table[(int) ph] : 0.0;
            ph += inc;
        }
        if (! (ph < kCycle))
            oneShotState = kFinished;
    }
    // A finished cycle leaves phase at 0 and outputs zero until restart sets it running again.
    if (oneShotState == kFinished)
        ph = 0.0;
    // Samples after the cycle ends are zeroed.
    std::fill (out + i, out + n, 0.0);
    phase = ph;
}

const double* Lfo::tableFor (int shapeCode) const noexcept
{
    switch (shapeCode)
    {
        case kSine: return sineTable;
        case kSaw: return sawTable;
        case kTriangle: return triangleTable;
        case kSquare: return squareTable;
        case kCaptured: return capturedTable;
        // Reverse saw and unknown codes have no table.
        default: return nullptr;
    }
}
} // namespace solvane
