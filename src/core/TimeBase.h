#pragma once
#include "core/Relaxed.h"

namespace solvane
{
// The sample rate and host tempo one instance runs at. The engine owns one and
// hands it to every stage that turns seconds or beats into samples (through
// the links its voices, LFOs and effects already get), so two instances at
// different rates or tempi in one host never hear each other's. A stage given
// none runs as if at 44.1 kHz and 120 beats per minute.
class TimeBase
{
public:
    static constexpr double kDefaultRate = 44100.0;
    static constexpr double kDefaultBpm = 120.0;

    double rate() const noexcept { return sampleRate.get(); }
    // rate / 44100: many stages scale their delay lengths and coefficients by it.
    double ratio() const noexcept { return rate() / kDefaultRate; }
    void setRate (double r) noexcept
    {
        if (r > 0.0)
            sampleRate = r;
    }

    double bpm() const noexcept { return tempo.get(); }
    void setBpm (double b) noexcept
    {
        if (b > 0.0)
            tempo = b;
    }

    static double rateOf (const TimeBase* t) noexcept { return t != nullptr ? t->rate() : kDefaultRate; }
    static double ratioOf (const TimeBase* t) noexcept { return rateOf (t) / kDefaultRate; }
    static double bpmOf (const TimeBase* t) noexcept { return t != nullptr ? t->bpm() : kDefaultBpm; }

private:
    Relaxed<double> sampleRate { kDefaultRate };
    Relaxed<double> tempo { kDefaultBpm };
};
} // namespace solvane
