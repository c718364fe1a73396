#include "engine/effects/Echo.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

namespace solvane
{
namespace
{
using namespace effecttest;

Echo::Settings echoSettings (double mix, double time, double stereo, double colour, double feedback)
{
    Echo::Settings s;
    s.mix = mix;
    s.time = time;
    s.stereo = stereo;
    s.colour = colour;
    s.feedback = feedback;
    return s;
}

void run (Echo& echo, std::vector<float>& left, std::vector<float>& right, int block = 4096)
{
    inBlocks (left, right, block, [&] (float* l, float* r, int n) { echo.process (l, r, n); });
}

// Lets the smoothed colour reach its target: 4 s of silence is 22050 glide steps.
void settleColour (Echo& echo)
{
    std::vector<float> l (176400, 0.0f), r (176400, 0.0f);
    run (echo, l, r);
}

TEST (Echo, DelaysFollowTempoTimeAndStereoSpread)
{
    struct Case
    {
        double rate, beatsPerSecond, time, stereo;
        int left, right; // delays in samples
        int returnsAt;   // where the left impulse comes back (delay modulo the line)
    };
    const Case cases[] = {
        { 44100, 2.0, 0.5, 0.0, 22050, 22050, 22050 }, // 120 bpm, one beat
        { 48000, 2.0, 0.5, 0.0, 24000, 24000, 24000 },
        { 96000, 2.0, 0.5, 0.0, 48000, 48000, 48000 },
        { 44100, 2.0, 0.5, 1.0, 20948, 23153, 20948 },   // 22050 -+ 1102.5, rounded
        { 44100, 1.0, 1.0, 0.0, 88200, 88200, 88200 },   // 60 bpm, two beats
        { 44100, 2.0, 0.0, 0.5, 345, 345, 345 },         // at least 1/64 beat: ceil(344.53)
        { 44100, 20.0, 0.5, 0.0, 22050, 22050, 22050 },  // a tempo above 16 beats/s counts as 2
        { 192000, 0.5, 1.0, 0.0, 768000, 768000, 62400 } // longer than the line: wraps
    };
    for (const auto& c : cases)
    {
        Echo echo;
        echo.configure (echoSettings (1.0, c.time, c.stereo, 1.0, 0.0), c.rate, c.beatsPerSecond);
        EXPECT_EQ (echo.getDelay (0), c.left) << c.rate << " " << c.time << " " << c.stereo;
        EXPECT_EQ (echo.getDelay (1), c.right) << c.rate << " " << c.time << " " << c.stereo;

        const int length = std::max (c.returnsAt, c.right % Echo::kLineLength) + 100;
        auto left = impulse (length), right = impulse (length);
        run (echo, left, right);
        EXPECT_EQ (indexOfPeak (left, 1, (size_t) length), (size_t) c.returnsAt) << c.rate << " " << c.time;
        EXPECT_EQ (indexOfPeak (right, 1, (size_t) length), (size_t) (c.right % Echo::kLineLength)) << c.rate;
        EXPECT_GT (left[(size_t) c.returnsAt], 0.2f);
        EXPECT_EQ (left[0], 1.0f); // the dry signal passes unchanged
    }
}

TEST (Echo, WetBelowOnePercentBypassesAndEmptiesTheLines)
{
    Echo echo;
    echo.configure (echoSettings (1.0, 0.05, 0.3, 0.6, 0.9), 44100, 2.0);
    auto l = noise (30000, 0.7f, 8), r = noise (30000, 0.7f, 9);
    run (echo, l, r, 512);

    echo.configure (echoSettings (0.005, 0.05, 0.3, 0.6, 0.9), 44100, 2.0);
    const auto inL = noise (4096, 0.7f, 10), inR = noise (4096, 0.7f, 12);
    auto bl = inL, br = inR;
    run (echo, bl, br, 512);
    EXPECT_EQ (bl, inL);
    EXPECT_EQ (br, inR);

    // Switched on again, nothing of the old signal is left in the lines.
    echo.configure (echoSettings (1.0, 0.05, 0.3, 0.6, 0.9), 44100, 2.0);
    std::vector<float> sl (20000, 0.0f), sr (20000, 0.0f);
    run (echo, sl, sr, 512);
    EXPECT_EQ (peak (sl), 0.0f);
    EXPECT_EQ (peak (sr), 0.0f);
}

TEST (Echo, AFreshLineReadsAsSilenceFromEndToEnd)
{
    // A delay one sample shorter than the line: every slot is read once
    // before the impulse comes back.
    constexpr int kDelay = Echo::kLineLength - 1;
    Echo echo;
    echo.configure (echoSettings (1.0, (double) kDelay / Echo::kLineLength, 0.0, 1.0, 0.0), 44100, 0.25);
    ASSERT_EQ (echo.getDelay (0), kDelay);
    auto left = impulse (Echo::kLineLength), right = impulse (Echo::kLineLength);
    run (echo, left, right);
    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (peak (left, 1, kDelay), 0.0f);
    EXPECT_EQ (peak (right, 1, kDelay), 0.0f);
    EXPECT_GT (left[(size_t) kDelay], 0.2f);
}

TEST (Echo, ResetSoundsLikeAFreshEcho)
{
    const auto settings = echoSettings (0.8, 0.05, 0.3, 0.6, 0.9);
    Echo used;
    used.configure (settings, 44100, 2.0);
    auto l = noise (30000, 0.7f, 3), r = noise (30000, 0.7f, 4);
    run (used, l, r, 512);
    used.reset();

    Echo fresh;
    fresh.configure (settings, 44100, 2.0);
    auto usedLeft = impulse (20000), usedRight = impulse (20000);
    auto freshLeft = usedLeft, freshRight = usedRight;
    run (used, usedLeft, usedRight, 512);
    run (fresh, freshLeft, freshRight, 512);
    EXPECT_EQ (usedLeft, freshLeft);
    EXPECT_EQ (usedRight, freshRight);
}

TEST (Echo, FeedbackIsKeptBelowOne)
{
    struct Case
    {
        double parameter, expected;
    };
    for (const Case c : { Case { 1.0, 0.99 }, Case { 0.5, 0.5 }, Case { 0.0, 0.0 }, Case { 0.995, 0.99 },
                          Case { 1.5, 0.0 }, Case { -0.2, 0.0 } })
    {
        Echo echo;
        echo.configure (echoSettings (1.0, 0.1, 0.0, 1.0, c.parameter), 44100, 2.0);
        EXPECT_DOUBLE_EQ (echo.getFeedback(), c.expected) << c.parameter;
        settleColour (echo);

        // With full brightness every pass multiplies an echo by the feedback.
        const int delay = echo.getDelay (0); // 4410 samples
        const int echoes = 60;
        auto left = impulse (delay * echoes + 10), right = impulse (delay * echoes + 10);
        run (echo, left, right);
        EXPECT_NEAR (left[(size_t) delay], 1.0, 1e-6) << c.parameter;
        EXPECT_NEAR (left[(size_t) (2 * delay)], c.expected, 1e-6) << c.parameter;
        EXPECT_NEAR (left[(size_t) (echoes * delay)], std::pow (c.expected, echoes - 1), 1e-6) << c.parameter;
    }
}

TEST (Echo, ColourDarkensTheRepeats)
{
    // Settled colour c: the first repeat of an impulse is (1 - k) c^2 + k with k = 0.75 c + 0.25.
    for (const double colour : { 0.0, 0.3, 0.5, 1.0 })
    {
        Echo echo;
        echo.configure (echoSettings (0.5, 0.1, 0.0, colour, 0.0), 44100, 2.0);
        settleColour (echo);
        EXPECT_NEAR (echo.getColour(), colour, 1e-9);
        auto left = impulse (5000), right = impulse (5000);
        run (echo, left, right);
        const double k = 0.75 * colour + 0.25;
        EXPECT_NEAR (left[4410], 0.5 * ((1.0 - k) * colour * colour + k), 1e-6) << colour;
    }
}
} // namespace
} // namespace solvane
