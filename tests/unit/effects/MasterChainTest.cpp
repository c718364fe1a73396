#include "engine/effects/MasterChain.h"
#include "engine/effects/OutputLimiter.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace solvane
{
namespace
{
using namespace effecttest;

struct Chain
{
    std::vector<ParameterValue> parameters = defaultParameters();
    DerivedSettings derived;
    TimeBase timeBase;
    std::unique_ptr<MasterChain> chain;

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
                if (index == param::reverbType)
                    chain->clearReverbs();
                chain->initialiseSelectedReverb();
                break;
            default: break;
        }
    }

    void run (std::vector<float>& left, std::vector<float>& right, int block, bool stereo)
    {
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
        Chain c44;
        c44.set (param::reverbType, c.value);
        EXPECT_EQ (c44.chain->getReverbType(), c.type) << c.value;
    }
    Chain fresh; // default 0.01
    EXPECT_EQ (fresh.chain->getReverbType(), 1);
}

TEST (MasterChain, SwitchingReverbTypeStartsTheNewReverbFromSilence)
{
    for (const double first : { 0.0, 0.01 })
    {
        const double second = first == 0.0 ? 0.01 : 0.0;
        Chain c;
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
    c.run (l, r, 333, false);
    EXPECT_EQ (l, r);

    // The echo and the reverb then make the channels differ.
    c.set (param::echoMix, 0.5);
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
    for (const Case k : { Case { 44100, 2.0, 0.5, 22050 }, Case { 48000, 2.0, 0.5, 24000 }, Case { 96000, 2.0, 0.5, 48000 },
                          Case { 44100, 1.0, 0.5, 44100 }, Case { 44100, 16.0, 1.0, 5513 } })
    {
        Chain c (k.rate);
        c.set (param::echoStereo, 0.0, k.beatsPerSecond);
        c.set (param::echoMix, 1.0, k.beatsPerSecond);
        c.set (param::echoTime, k.time, k.beatsPerSecond);
        EXPECT_EQ (c.chain->getEcho().getDelay (0), k.delay) << k.rate << " " << k.beatsPerSecond;
        auto l = impulse (k.delay + 50), r = impulse (k.delay + 50);
        c.run (l, r, 1024, true);
        EXPECT_EQ (indexOfPeak (l, 1, l.size()), (size_t) k.delay);
    }
}

TEST (MasterChain, UnisonChangeReturnsTheSaturatorsToTheirStart)
{
    auto probeAfter = [] (bool loudFirst, bool reset) {
        Chain c;
        c.set (param::saturation, 1.0);
        c.set (param::saturationType, 0.02); // "tube 1"
        if (loudFirst)
        {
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
    EXPECT_EQ (probeAfter (true, true), fresh);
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
                    Chain c (rate, block);
                    for (size_t i = 0; i < std::size (kEffectParameters); ++i)
                        c.set (kEffectParameters[i], settings[set][i], tempo);
                    // every saturator type gets its turn across the sets
                    c.set (param::saturationType, 0.01 * (double) (set % 6));

                    const int length = (int) (0.25 * rate);
                    auto l = noise (length, 3.0f, (std::uint32_t) set), r = noise (length, 3.0f, (std::uint32_t) set + 99);
                    const bool stereo = (set % 2) == 0;
                    OutputLimiter limiters[2];
                    float gainLeft, gainRight;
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
                    ASSERT_TRUE (allFinite (l) && allFinite (r)) << rate << " block " << block << " set " << set;
                    ASSERT_LE (peak (l), 1.0f) << rate << " block " << block << " set " << set;
                    ASSERT_LE (peak (r), 1.0f) << rate << " block " << block << " set " << set;
                }
}
} // namespace
} // namespace solvane
