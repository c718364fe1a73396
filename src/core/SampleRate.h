#pragma once
#include <atomic>

namespace solvane
{
// The sample rate is one value for the whole process: every DSP stage reads it,
// the latest prepareToPlay of any instance sets it. Before any host has
// prepared us, stages run as if at 44.1 kHz.
class SampleRate
{
public:
    static constexpr double kDefault = 44100.0;

    static double get() noexcept { return rate().load (std::memory_order_relaxed); }
    // sampleRate / 44100: many stages scale their delay lengths and coefficients by it.
    static double ratio() noexcept { return get() / kDefault; }
    static void set (double r) noexcept
    {
        if (r > 0.0)
            rate().store (r, std::memory_order_relaxed);
    }

private:
    static std::atomic<double>& rate() noexcept
    {
        static std::atomic<double> value { kDefault };
        return value;
    }
};
} // namespace solvane
