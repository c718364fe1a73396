#pragma once
#include "core/Relaxed.h"
#include "engine/ResidentBlock.h"

namespace solvane
{
// Tempo-based stereo echo with a darkening feedback path. Timing is set up
// when an echo parameter changes (or the host prepares), not per block.
class Echo
{
public:
    // 8 seconds at 44.1 kHz per channel; longer delays wrap around the line.
    static constexpr int kLineLength = 352800;
    // Below this wet level the echo does not run and its lines are emptied.
    static constexpr double kMinimumWet = 0.01;
    static constexpr double kDefaultBeatsPerSecond = 2.0;

    struct Settings
    {
        double mix = 0.0;      // parameter 27
        double time = 0.5;     // parameter 28: 2 x value beats
        double stereo = 0.05;  // parameter 29
        double colour = 0.5;   // parameter 68
        double feedback = 0.5; // parameter 69
    };

    Echo();

    // Any thread. beatsPerSecond outside [0.01, 16] counts as 2. Emptying the
    // lines, when the wet level asks for it, is left to the audio thread's next block.
    void configure (const Settings& settings, double sampleRate, double beatsPerSecond) noexcept;
    // Audio thread (or before playback): empty lines, filters and write index.
    void reset() noexcept;
    void process (float* left, float* right, int n) noexcept;
    // Audio thread, at the host's transport start or jump: the colour stands
    // where its glide settles, and empty lines start writing from the front
    // (which sets when the glide steps, and the last bits of nothing else);
    // lines that still sound play on.
    void restart() noexcept;

    int getDelay (int channel) const noexcept { return channel == 0 ? delayLeft : delayRight; }
    double getFeedback() const noexcept { return feedback; }
    double getWet() const noexcept { return wet; }
    double getColour() const noexcept { return colour; }

    static double feedbackFor (double parameter) noexcept;

private:
    void clearLines() noexcept;

    // Both lines in one block, zeroed and resident from the start.
    ResidentBlock lineMemory;
    double* lines[2] = { nullptr, nullptr };
    Relaxed<int> delayLeft { 1 }, delayRight { 1 };
    Relaxed<double> wet { 0.0 }, feedback { 0.0 }, colourTarget { 0.0 };
    Relaxed<bool> clearRequested { false };

    int writeIndex = 0;
    double colour = 0.0;
    double lowpass[2] {};
    bool linesHoldSignal = false;
};
} // namespace solvane
