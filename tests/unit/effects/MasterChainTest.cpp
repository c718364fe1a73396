/*
 * Tests the master effect chain on its own, through a Chain fixture that owns the parameter array,
 * derived settings and time base the chain reads through pointers. Chain::set writes a value and
 * then makes the follow-up calls that echo and reverb changes need. The tests then run audio
 * through MasterChain::process in blocks and check several things: reverb selection and clearing,
 * mono copying, echo timing and tail keeping, and saturator reset. They also compare against
 * reference models sample by sample, and check that extreme settings stay finite and, after gain
 * and limiter, within full scale.
 */
#include "engine/effects/MasterChain.h"
#include "engine/effects/OutputLimiter.h"

#include "EffectTestSupport.h"
#include "unit/reference/DelayEffectsReference.h"
#include "unit/reference/SaturatorReference.h"

#include <gtest/gtest.h>

#include <random>

namespace solvane
{
namespace
{
using namespace effecttest;

// Bundles what a MasterChain reads through pointers, so the chain and the values it reads share
// one lifetime.
struct Chain
{
    // The chain keeps this array's address, so it must never be resized. Members initialise in
    // declaration order, so the defaults are in place before the constructor body hands the array
    // out.
    std::vector<ParameterValue> parameters = defaultParameters();
    DerivedSettings derived;
    TimeBase timeBase;
    std::unique_ptr<MasterChain> chain;

    // Order matters here: derived and the time base are set up before the chain is built on them,
    // prepare sizes it for maxBlock, and configureEcho gives the echo its delays at 2 beats per
    // second, the tempo set also defaults to.
    explicit Chain (double rate = 44100.0, int maxBlock = 512)
    {
        derived.parameters = parameters.data();
        timeBase.setRate (rate);
        chain = std::make_unique<MasterChain> (parameters.data(), &derived, &timeBase);
        chain->prepare (rate, maxBlock);
        chain->configureEcho (2.0);
    }

    // What the processor does after setParameter for the echo and reverb indices.
    void set (int index, double value, double beatsPerSecond = 2.0)
    {
        // The value is written first because configureEcho and the reverb calls read it from the
        // shared array. Indices outside the switch are only written, and the chain picks them up
        // from there.
        parameters[(size_t) index] = value;
        switch (index)
        {
            case param::echoMix:
            case param::echoTime:
            case param::echoStereo:
            case param::echoColour:
            case param::echoFeedback:
                chain->configureEcho (beatsPerSecond);
                break;
            case param::reverbMix:
            case param::reverbSize:
            case param::reverbColour:
            case param::reverbType:
                chain->recomputeReverbType();
                // Only a change of type clears the reverbs, so mix, size or colour changes keep
                // the tail ringing.
                if (index == param::reverbType)
                    chain->clearReverbs();
                chain->initialiseSelectedReverb();
                break;
            default: break;
        }
    }

    void run (std::vector<float>& left, std::vector<float>& right, int block, bool stereo)
    {
        // The last block is shorter when block does not divide the signal's length.
        inBlocks (left, right, block, [&] (float* l, float* r, int n) { chain->process (l, r, n, stereo); });
    }
};

TEST (MasterChain, ParameterEightySixChoosesTheReverb)
{
    struct Case
    {
        double value;
        int type; // 1: ReverbTwo
    };
    // Decoded as trunc(float(100 v) + 0.5): only option 1 selects the second reverb.
    for (const Case c : { Case { 0.01, 1 }, Case { 0.0, 0 }, Case { 0.02, 0 }, Case { 0.014, 1 }, Case { 0.015, 0 },
                          Case { 0.005, 1 }, Case { 0.0049, 0 }, Case { 1.0, 0 } })
    {
        // Each case gets a fresh Chain. Worked through the decoding: 0.014 gives 1.4 + 0.5 = 1.9,
        // truncated to 1 (ReverbTwo). 0.005 gives 1.0, still 1. 0.0049 gives 0.99, so 0. 0.015
        // reaches 2.0, which is not option 1.
        Chain c44;
        c44.set (param::reverbType, c.value);
        EXPECT_EQ (c44.chain->getReverbType(), c.type) << c.value;
    }
    Chain fresh; // default 0.01
    // No set call was made here, so the chain must already have decoded the default by itself.
    EXPECT_EQ (fresh.chain->getReverbType(), 1);
}

TEST (MasterChain, SwitchingReverbTypeStartsTheNewReverbFromSilence)
{
    // Both orders run, so each reverb takes a turn as the one left ringing.
    for (const double first : { 0.0, 0.01 })
    {
        const double second = first == 0.0 ? 0.01 : 0.0;
        Chain c;
        // Full mix and size give a long tail, still sounding after the second of other input
        // (44100 samples at 44.1 kHz).
        c.set (param::reverbMix, 1.0);
        c.set (param::reverbSize, 1.0);
        c.set (param::reverbType, first);
        auto l = noise (44100, 0.8f, 17), r = noise (44100, 0.8f, 18);
        c.run (l, r, 512, true);
        c.set (param::reverbType, second);
        auto l2 = noise (44100, 0.8f, 19), r2 = noise (44100, 0.8f, 20);
        c.run (l2, r2, 512, true);
        c.set (param::reverbType, first); // back to the first one, which still rang when we left it
        std::vector<float> sl (4096, 0.0f), sr (4096, 0.0f);
        c.run (sl, sr, 512, true);
        // This must be exactly zero, not just quiet: returning to the first type goes through
        // clearReverbs, so nothing of either old tail may reach the 4096 silent samples.
        EXPECT_EQ (peak (sl), 0.0f) << "first type " << first;
        EXPECT_EQ (peak (sr), 0.0f) << "first type " << first;
    }
}

TEST (MasterChain, MonoChainCopiesTheLeftChannelBeforeEchoAndReverb)
{
    Chain c;
    for (const int i : { param::chorusMix, param::chorusMod, param::chorusRate, param::chorusTime, param::eqLow,
                         param::saturation })
        c.set (i, 0.8);
    auto l = noise (10000, 0.5f, 1), r = noise (10000, 0.5f, 2);
    // 333-sample blocks end with a 10-sample block (30 × 333 = 9990). Exact equality shows the
    // right channel leaves as a copy of the processed left one.
    c.run (l, r, 333, false);
    EXPECT_EQ (l, r);

    // The echo and the reverb then make the channels differ.
    c.set (param::echoMix, 0.5);
    // A stereo spread of 1.0 gives the two echo lines different delays, so the channels now part.
    c.set (param::echoStereo, 1.0);
    c.set (param::echoTime, 0.01);
    auto l2 = noise (10000, 0.5f, 3), r2 = noise (10000, 0.5f, 4);
    c.run (l2, r2, 333, false);
    EXPECT_NE (l2, r2);
}

TEST (MasterChain, EchoTimingComesFromItsParametersAndTheTempo)
{
    struct Case
    {
        double rate, beatsPerSecond, time;
        int delay;
    };
    // Each row fits rate × 2 × time / beatsPerSecond rounded, e.g. 44100 × 1.0 × 2 / 16 = 5512.5,
    // which becomes 5513.
    for (const Case k : { Case { 44100, 2.0, 0.5, 22050 }, Case { 48000, 2.0, 0.5, 24000 }, Case { 96000, 2.0, 0.5, 48000 },
                          Case { 44100, 1.0, 0.5, 44100 }, Case { 44100, 16.0, 1.0, 5513 } })
    {
        Chain c (k.rate);
        // Spread 0 gives both channels one delay. getDelay is read straight after the
        // configureEcho that set triggers.
        c.set (param::echoStereo, 0.0, k.beatsPerSecond);
        c.set (param::echoMix, 1.0, k.beatsPerSecond);
        c.set (param::echoTime, k.time, k.beatsPerSecond);
        EXPECT_EQ (c.chain->getEcho().getDelay (0), k.delay) << k.rate << " " << k.beatsPerSecond;
        // The length is delay + 50, so only the first repeat fits. The search starts at 1 to skip
        // the dry impulse at 0. Every delay here exceeds 1024, so the repeat crosses block
        // boundaries.
        auto l = impulse (k.delay + 50), r = impulse (k.delay + 50);
        c.run (l, r, 1024, true);
        EXPECT_EQ (indexOfPeak (l, 1, l.size()), (size_t) k.delay);
    }
}

TEST (MasterChain, UnisonChangeReturnsTheSaturatorsToTheirStart)
{
    // Each call builds its own chain, so only what happens inside it separates the results.
    auto probeAfter = [] (bool loudFirst, bool reset) {
        Chain c;
        c.set (param::saturation, 1.0);
        c.set (param::saturationType, 0.02); // "tube 1"
        if (loudFirst)
        {
            // Amplitude 1.5 over 20000 samples drives the saturator hard and leaves state that
            // colours the probe after it.
            auto l = sine (20000, 0.01, 1.5f), r = l;
            c.run (l, r, 512, false);
        }
        if (reset)
            c.chain->resetSaturators();
        auto l = sine (2000, 0.02, 0.7f), r = l;
        c.run (l, r, 512, false);
        return l;
    };
    const auto fresh = probeAfter (false, false);
    EXPECT_NE (probeAfter (true, false), fresh);
    // The loud passage alone changes the probe, while reset makes it identical to a fresh chain,
    // so resetSaturators must restore all of that state.
    EXPECT_EQ (probeAfter (true, true), fresh);
}

// A signal with quiet and loud passages, different on each channel.
std::vector<float> swellingNoise (int length, std::uint32_t seed, double period)
{
    auto x = noise (length, 1.0f, seed);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] *= (float) (0.05 + 1.2 * std::pow (0.5 + 0.5 * std::sin (2.0 * M_PI * i / period), 3.0));
    return x;
}

// The stereo chain, channel by channel: the left chorus (tap scale 20.0), eq
// and saturator on the left, the right chorus (20.2), eq and saturator on the
// right, each with a state of its own, then the echo with its spread delays;
// against the references typed from the formulas, fed different signals on
// the two channels, in block lengths of every kind, for every saturator type.
TEST (MasterChain, StereoStagesFollowTheirReferencesChannelByChannel)
{
    // The lengths mix odd, tiny and full blocks so every stage must carry its state across uneven
    // boundaries. They cycle through k % 5, and the last block is cut to what remains.
    const int blocks[] = { 256, 31, 7, 512, 64 };
    const double rate = 44100.0;
    for (int type = 0; type < 6; ++type)
    {
        Chain c (rate);
        const double chorusMix = 0.6, chorusMod = 0.5, chorusRate = 0.3, chorusTime = 0.2;
        const double low = 0.8, mid = 0.3, high = 0.65, q = 0.5;
        const double echoMix = 0.4, echoTime = 0.03, echoStereo = 1.0, echoColour = 0.3, echoFeedback = 0.6;
        c.set (param::chorusMix, chorusMix);
        c.set (param::chorusMod, chorusMod);
        c.set (param::chorusRate, chorusRate);
        c.set (param::chorusTime, chorusTime);
        c.set (param::eqLow, low);
        c.set (param::eqMid, mid);
        c.set (param::eqHigh, high);
        c.set (param::saturation, q);
        c.set (param::saturationType, 0.01 * type);
        c.set (param::echoMix, echoMix);
        c.set (param::echoTime, echoTime);
        c.set (param::echoStereo, echoStereo);
        c.set (param::echoColour, echoColour);
        c.set (param::echoFeedback, echoFeedback);
        // Mix 0 keeps the reverb out, since no reverb reference runs in this comparison.
        c.set (param::reverbMix, 0.0);

        reference::ChorusReference chorusL (20.0), chorusR (20.2);
        reference::WarmEqReference eqL, eqR;
        reference::SaturatorReference satL, satR;
        reference::EchoReference echo;
        // The reference gets the same values and the same 2 beats per second that set used.
        echo.configure (echoMix, echoTime, echoStereo, echoColour, echoFeedback, rate, 2.0);
        ASSERT_EQ (c.chain->getEcho().getDelay (0), echo.delay[0]);
        ASSERT_EQ (c.chain->getEcho().getDelay (1), echo.delay[1]);
        // Distinct delays make a swapped or shared channel show up as a mismatch.
        ASSERT_NE (echo.delay[0], echo.delay[1]);

        const int length = 24000;
        const auto inL = swellingNoise (length, 11, 7000.0), inR = swellingNoise (length, 12, 3100.0);
        // el and er hold the expected output, built by the references from the same input.
        auto l = inL, r = inR, el = inL, er = inR;
        int start = 0, k = 0;
        while (start < length)
        {
            const int n = std::min (blocks[k++ % 5], length - start);
            c.chain->process (l.data() + start, r.data() + start, n, true);
            float* x[2] = { el.data() + start, er.data() + start };
            chorusL.process (x[0], n, chorusMix, chorusMod, chorusRate, chorusTime, rate, false);
            chorusR.process (x[1], n, chorusMix, chorusMod, chorusRate, chorusTime, rate, false);
            eqL.process (x[0], n, low, mid, high);
            eqR.process (x[1], n, low, mid, high);
            satL.process (x[0], n, q, type);
            satR.process (x[1], n, q, type);
            echo.process (x[0], x[1], n);
            start += n;
        }
        EXPECT_TRUE (sameSamples (l, el, 1e-5)) << "type " << type << " (left)";
        EXPECT_TRUE (sameSamples (r, er, 1e-5)) << "type " << type << " (right)";
        // This guards against the comparison passing only because both channels carry the same
        // signal.
        EXPECT_GT (differenceFrom (l, r), 1.0);
    }
}

// What the echo holds while it rings: changing its time, feedback, colour or
// the tempo moves the delays and the filter but keeps what the lines hold;
// the repeats go on from there as the reference's do. Switching it off (mix
// below 0.01) empties the lines, so switching it on again starts from silence.
TEST (MasterChain, EchoKeepsItsTailThroughChangesAndClearsItWhenSwitchedOff)
{
    struct Change
    {
        int index;
        double value, beatsPerSecond;
    };
    const double rate = 44100.0;
    const Change changes[] = {
        { param::echoTime, 0.05, 2.0 },
        { param::echoFeedback, 0.9, 2.0 },
        { param::echoColour, 0.9, 2.0 },
        { param::echoStereo, 0.5, 2.0 },
        { param::echoTime, 0.02, 3.5 },
        { param::echoFeedback, 1.0, 1.0 },
        { param::echoColour, 0.05, 2.0 },
        { param::echoMix, 0.8, 2.0 },
    };
    for (const auto& change : changes)
    {
        Chain c (rate);
        // This array mirrors the chain's echo settings. At the change it is updated in place, so
        // the reference is reconfigured with all five current values.
        double values[5] = { 0.5, 0.03, 0.3, 0.4, 0.7 }; // mix, time, stereo, colour, feedback
        const int indices[5] = { param::echoMix, param::echoTime, param::echoStereo, param::echoColour, param::echoFeedback };
        for (int i = 0; i < 5; ++i)
            c.set (indices[i], values[i]);
        reference::EchoReference echo;
        echo.configure (values[0], values[1], values[2], values[3], values[4], rate, 2.0);

        // A burst, then silence in which only the repeats sound.
        const int length = 30000, changeAt = 6000;
        auto l = swellingNoise (length, 5, 900.0), r = swellingNoise (length, 6, 1300.0);
        for (int i = 2000; i < length; ++i)
            l[(size_t) i] = r[(size_t) i] = 0.0f;
        auto el = l, er = r;
        for (int start = 0; start < length;)
        {
            const int n = std::min (333, length - start);
            // The change lands before the one block that holds sample 6000. With 333-sample blocks
            // that block starts at 5994 (18 × 333) and runs to 6326.
            if (start <= changeAt && changeAt < start + n)
            {
                for (int i = 0; i < 5; ++i)
                    if (indices[i] == change.index)
                        values[i] = change.value;
                c.set (change.index, change.value, change.beatsPerSecond);
                // Chain and reference are reconfigured with the new tempo before the same block,
                // so they stay in step.
                echo.configure (values[0], values[1], values[2], values[3], values[4], rate, change.beatsPerSecond);
            }
            c.chain->process (l.data() + start, r.data() + start, n, true);
            echo.process (el.data() + start, er.data() + start, n);
            start += n;
        }
        const std::string what = "parameter " + std::to_string (change.index) + " to " + std::to_string (change.value);
        EXPECT_TRUE (sameSamples (l, el, 1e-5)) << what << " (left)";
        EXPECT_TRUE (sameSamples (r, er, 1e-5)) << what << " (right)";
        // The RMS over 3000 samples after the change shows the repeats went on rather than being
        // cleared.
        EXPECT_GT (rms (l, changeAt, changeAt + 3000), 1e-4) << what << ": the tail rings on after the change";
        EXPECT_GT (rms (r, changeAt, changeAt + 3000), 1e-4) << what << ": the tail rings on after the change";
    }

    // A signal on one channel only: each channel's repeats are its own.
    for (const bool leftSounds : { true, false })
    {
        Chain c (rate);
        c.set (param::echoMix, 0.5);
        c.set (param::echoTime, 0.03);
        c.set (param::echoFeedback, 0.7);
        c.set (param::echoStereo, 0.8);
        reference::EchoReference echo;
        // Colour keeps its default, so it is read from the array for the reference to match.
        echo.configure (0.5, 0.03, 0.8, (double) c.parameters[param::echoColour], 0.7, rate, 2.0);
        const int length = 20000;
        auto burst = swellingNoise (length, 9, 500.0);
        for (int i = 1500; i < length; ++i)
            burst[(size_t) i] = 0.0f;
        std::vector<float> quiet ((size_t) length, 0.0f);
        auto l = leftSounds ? burst : quiet, r = leftSounds ? quiet : burst;
        auto el = l, er = r;
        // 500-sample blocks divide 20000 evenly into 40 blocks.
        for (int start = 0; start < length; start += 500)
        {
            c.chain->process (l.data() + start, r.data() + start, 500, true);
            echo.process (el.data() + start, er.data() + start, 500);
        }
        EXPECT_TRUE (sameSamples (l, el, 1e-5)) << (leftSounds ? "left only" : "right only");
        EXPECT_TRUE (sameSamples (r, er, 1e-5)) << (leftSounds ? "left only" : "right only");
        // From sample 3000, past the burst's end at 1500, only repeats remain.
        EXPECT_GT (peak (leftSounds ? l : r, 3000), 0.01f) << "the repeats of the sounding channel";
        // This must be exactly zero: with a spread of 0.8, no repeat may cross into the other
        // channel.
        EXPECT_EQ (peak (leftSounds ? r : l), 0.0f) << "the silent channel stays silent";
    }

    // Off while it rings, then on again: nothing of the old tail comes back;
    // left on, the same silence carries the repeats.
    for (const bool switchedOff : { true, false })
    {
        Chain c (rate);
        c.set (param::echoMix, 0.5);
        c.set (param::echoTime, 0.03);
        // A feedback of 0.9 keeps the repeats above 0.01 through 20000 samples when the echo stays
        // on.
        c.set (param::echoFeedback, 0.9);
        auto l = swellingNoise (4000, 7, 700.0), r = swellingNoise (4000, 8, 700.0);
        c.run (l, r, 256, true);
        if (switchedOff)
        {
            c.set (param::echoMix, 0.0);
            std::vector<float> quietL (2048, 0.0f), quietR (2048, 0.0f);
            c.run (quietL, quietR, 256, true);
            // While it is off, exact silence shows the lines pass nothing on.
            EXPECT_EQ (peak (quietL), 0.0f);
            EXPECT_EQ (peak (quietR), 0.0f);
            c.set (param::echoMix, 0.5);
        }
        std::vector<float> afterL (20000, 0.0f), afterR (20000, 0.0f);
        c.run (afterL, afterR, 256, true);
        for (const auto* after : { &afterL, &afterR })
        {
            if (switchedOff)
            {
                EXPECT_EQ (peak (*after), 0.0f);
            }
            else
            {
                EXPECT_GT (peak (*after), 0.01f);
            }
        }
    }
}

// Every effect parameter of the chain and the output stage.
constexpr int kEffectParameters[] = { param::echoMix, param::echoTime, param::echoStereo, param::echoColour,
                                      param::echoFeedback, param::reverbMix, param::reverbSize, param::reverbColour,
                                      param::reverbType, param::volume, param::panning, param::saturation,
                                      param::saturationType, param::chorusMix, param::chorusMod, param::chorusRate,
                                      param::chorusTime, param::eqLow, param::eqMid, param::eqHigh };

TEST (MasterChain, ExtremeSettingsAtEveryRateAndBlockLengthStayFiniteAndLimited)
{
    std::mt19937 random (2024);
    std::vector<std::vector<double>> settings;
    // All-zero and all-one settings come first, then four random 0/1 patterns from a fixed seed,
    // so every run sees the same sets. With 5 rates × 2 blocks × 6 sets × 2 tempos, that makes 120
    // chains.
    settings.push_back (std::vector<double> (std::size (kEffectParameters), 0.0));
    settings.push_back (std::vector<double> (std::size (kEffectParameters), 1.0));
    for (int k = 0; k < 4; ++k)
    {
        std::vector<double> s;
        for (size_t i = 0; i < std::size (kEffectParameters); ++i)
            s.push_back ((double) (random() & 1));
        settings.push_back (s);
    }

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int block : { 1, 8192 })
            for (size_t set = 0; set < settings.size(); ++set)
                for (const double tempo : { 0.01, 16.0 })
                {
                    // Each chain is prepared for its own block length, so a single call of 8192
                    // samples fits.
                    Chain c (rate, block);
                    for (size_t i = 0; i < std::size (kEffectParameters); ++i)
                        c.set (kEffectParameters[i], settings[set][i], tempo);
                    // every saturator type gets its turn across the sets
                    c.set (param::saturationType, 0.01 * (double) (set % 6));

                    // This is a quarter second, e.g. 0.25 × 22050 = 5512.5, truncated to 5512
                    // samples.
                    const int length = (int) (0.25 * rate);
                    // Amplitude 3.0 is far past full scale. The right seed is offset by 99 so the
                    // channels differ.
                    auto l = noise (length, 3.0f, (std::uint32_t) set), r = noise (length, 3.0f, (std::uint32_t) set + 99);
                    // Even sets run the stereo chain, odd sets the mono one.
                    const bool stereo = (set % 2) == 0;
                    OutputLimiter limiters[2];
                    float gainLeft, gainRight;
                    // The volume and panning gains and a limiter per channel follow the chain, so
                    // the bound checked is the chain plus the output stage, not the chain alone.
                    MasterGain::gains (c.parameters[param::volume], c.parameters[param::panning], gainLeft, gainRight);
                    inBlocks (l, r, block, [&] (float* lp, float* rp, int n) {
                        c.chain->process (lp, rp, n, stereo);
                        for (int i = 0; i < n; ++i)
                        {
                            lp[i] *= gainLeft;
                            rp[i] *= gainRight;
                        }
                        limiters[0].process (lp, n);
                        limiters[1].process (rp, n);
                    });
                    // ASSERT stops at the first failing combination and names it.
                    ASSERT_TRUE (allFinite (l) && allFinite (r)) << rate << " block " << block << " set " << set;
                    ASSERT_LE (peak (l), 1.0f) << rate << " block " << block << " set " << set;
                    ASSERT_LE (peak (r), 1.0f) << rate << " block " << block << " set " << set;
                }
}
} // namespace
} // namespace solvane
