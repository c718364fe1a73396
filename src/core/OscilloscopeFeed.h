#pragma once
#include "core/Relaxed.h"

#include <cstdint>

namespace solvane
{
// What the audio thread leaves for the oscilloscope: the last four seconds (at
// 44.1 kHz) of the left output, the write position and two peak levels. The
// editor and the waveform capture read it directly while the audio thread
// writes; every slot is a relaxed atomic, so they see old or new samples and
// never race.
struct OscilloscopeFeed
{
    static constexpr int kRingSize = 176400;

    Relaxed<float> outputRing[kRingSize];
    Relaxed<std::int32_t> writeIndex { 0 }; // most recently written slot
    Relaxed<float> peakLeft { 0.0f };
    Relaxed<float> peakRight { 0.0f };
    Relaxed<std::uint8_t> peakReset { 0 };

    void clear() noexcept
    {
        for (auto& v : outputRing)
            v = 0.0f;
        writeIndex = 0;
        peakLeft = 0.0f;
        peakRight = 0.0f;
        peakReset = 0;
    }
};
} // namespace solvane
