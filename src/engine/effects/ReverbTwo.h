#pragma once
#include "core/Relaxed.h"
#include "engine/ResidentBlock.h"

namespace solvane
{
// "reverb type 2": one circulating line of interleaved stereo frames, worked
// on in place by pairs of allpass taps, with damped cross feedback between
// the channels. It reads the left channel and mixes its stereo tail into both.
class ReverbTwo
{
public:
    static constexpr int kLineLength = 65536; // 32768 stereo frames
    static constexpr int kFrames = kLineLength / 2;
    static constexpr int kNumPairs = 8;
    static constexpr double kMinimumMix = 0.01;

    ReverbTwo();

    // Any thread: the output high-pass for the sample rate.
    void setup (double sampleRate) noexcept;
    // Any thread: the next block starts from silence.
    void requestClear() noexcept { clearRequested = true; }
    // Audio thread (or before playback): empty line and filters.
    void reset() noexcept;

    // Reads the left channel, writes both: mix = parameter 30, size = 31, colour = 32.
    void process (float* left, float* right, int n, double mix, double size, double colour) noexcept;

    float getOutputHighPass() const noexcept { return outputHighPass; }
    // Loop gain of the cross feedback and the damping coefficient for the controls.
    static double feedbackFor (double size) noexcept;
    static double dampingFor (double colour) noexcept;

private:
    ResidentArray<double> line; // half a megabyte, resident and zero from the start
    int frame = 0;
    double dampLeft = 0.0, dampRight = 0.0;
    double highLeft = 0.0, highRight = 0.0;
    // False from an emptying until the first sound arrives: the line and
    // filters hold nothing but zeros.
    bool holdsSignal = false;
    Relaxed<float> outputHighPass { 0.0f };
    Relaxed<bool> clearRequested { false };
};
} // namespace solvane
