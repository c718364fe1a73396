#pragma once
#include "core/Relaxed.h"
#include "engine/ResidentBlock.h"

#include <array>
#include <cstddef>

namespace solvane
{
// "reverb type 1": a modulated pre-delay, six modulated combs and ten allpass
// diffusers splitting into a left and a right tail, then colour filters. It
// reads the left channel and mixes its stereo tail into both channels.
class ReverbOne
{
public:
    static constexpr int kNumCombs = 6;
    static constexpr int kNumAllpasses = 10;
    static constexpr int kPreDelayLength = 44100;
    // Comb and allpass rings hold the longest table delay plus its modulation
    // at the rate they were prepared for, as a power of two: 2048 at 44.1 kHz,
    // up to this length, which covers 192 kHz (1931 x 192000 / 44100 = 8407
    // samples plus modulation); higher rates have their delays capped to it.
    static constexpr int kRingLength = 16384;
    // Blocks are worked through in pieces of at most this many samples.
    static constexpr int kMaxChunk = 4096;
    static constexpr double kMinimumMix = 0.01;

    // Rings long enough for sampleRate (by default for the highest rate they cover).
    explicit ReverbOne (double sampleRate = 192000.0);

    // Before playback at sampleRate: rings of the length that rate needs (the
    // only allocation), everything emptied.
    void prepare (double sampleRate);
    static int ringLengthFor (double sampleRate) noexcept;
    int getRingLength() const noexcept { return ringLength; }

    // Any thread: coefficients for size and colour (parameters 31, 32) at a
    // sample rate; restarts the pre-delay modulation at the next block.
    void setup (double size, double colour, double sampleRate) noexcept;
    // Any thread: the next block starts from silence.
    void requestClear() noexcept { clearRequested = true; }
    // Audio thread (or before playback): empty every ring and filter.
    void reset() noexcept;
    // Audio thread, at the host's transport start or jump: the modulation
    // phases stand where they would after this many samples from a set-up
    // (0 gives the set-up's own start); rings that sound play on, empty ones
    // start from the front.
    void restartAt (double samples) noexcept;

    // Reads the left channel, writes both. mix = parameter 30.
    void process (float* left, float* right, int n, double mix) noexcept;

    double getCombFeedback (int comb) const noexcept { return combs[(std::size_t) comb].feedback; }
    double getCombDelay (int comb) const noexcept { return combs[(std::size_t) comb].delay; }
    int getAllpassDelay (int allpass) const noexcept { return allpasses[(std::size_t) allpass].delay; }
    double getPreDelay() const noexcept { return preDelay; }
    float getInputHighPass() const noexcept { return inputHighPass; }

private:
    // One comb's or allpass's share of ringMemory.
    struct Ring
    {
        double* values = nullptr;
        std::size_t length = 0;

        double& operator[] (std::size_t i) const noexcept { return values[i]; }
        double* begin() const noexcept { return values; }
        double* end() const noexcept { return values + length; }
        std::size_t size() const noexcept { return length; }
    };
    struct Comb
    {
        Ring ring;
        int index = 0;
        double phase = 0.0;
        Relaxed<double> delay { 1.0 }, depth { 0.0 }, increment { 0.0 }, feedback { 0.0 };
    };
    struct Allpass
    {
        Ring ring;
        int index = 0;
        Relaxed<int> delay { 1 };
        double gain = 0.0;
    };
    struct ColourState
    {
        double lowpass = 0.0, highpass = 0.0, previous = 0.0;
    };

    struct Tone
    {
        double colour, brightAmount, brightCoefficient, darkAmount, darkCoefficient;
    };

    void processChunk (float* left, float* right, int n, double mix) noexcept;
    // Whether a block of this left channel leaves empty rings empty.
    bool staysSilent (const float* left, int n, double mix) const noexcept;
    void passSilence (float* left, float* right, int n, double mix) noexcept;
    static double colourFilter (ColourState& state, const Tone& tone, double y) noexcept;

    // Every buffer is resident and zero from the start: half a megabyte at
    // 44.1 kHz that would otherwise fault in a page at a time.
    ResidentArray<float> preDelayRing;
    int preDelayIndex = 0;
    double modulationPhase = 0.0;
    double inputState = 0.0;
    std::array<Comb, kNumCombs> combs;
    std::array<Allpass, kNumAllpasses> allpasses;
    ColourState colourLeft, colourRight;
    ResidentArray<double> work;
    ResidentArray<double> ringMemory; // the combs' rings, then the allpasses'.
    Relaxed<int> ringLength { kRingLength };
    // False from an emptying until the first sound arrives: the comb and
    // allpass rings and every filter hold nothing but zeros (the pre-delay
    // ring zeros of either sign).
    bool holdsSignal = false;

    Relaxed<double> preDelay { 16.0 }, preModulationDepth { 7.0 }, modulationIncrement { 0.0 };
    Relaxed<double> colour { 0.5 }, brightAmount { 0.0 }, brightCoefficient { 0.0 }, darkAmount { 0.0 },
        darkCoefficient { 0.0 };
    Relaxed<float> inputHighPass { 0.5f };
    Relaxed<bool> clearRequested { false }, phaseRestartRequested { false };
};
} // namespace solvane
