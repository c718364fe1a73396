// Values a host should never send, sent while notes sound: not a number,
// infinities and values outside [0, 1], to parameters of every section. The
// output stays finite and limited, and once the host sends a valid value again
// a fresh note sounds as it does on an instance that never saw the bad one.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

using namespace enginetest;
namespace param = solvane::param;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// A patch in which every section is at work: two oscillators, a filter with
// its envelope, both LFOs on the modulation matrix, chorus, eq, saturation,
// echo and reverb.
void busyPatch (HeadlessSynth& s)
{
    s.plainOscillator1 (0.3);
    s.set (param::osc2Level, 0.3);
    s.set (param::osc2Shape, 0.7);
    s.set (param::filterType, 0.0);
    s.set (param::cutoff, 0.7);
    s.set (param::resonance, 0.3);
    s.set (param::ampSustain, 0.8);
    s.set (param::ampRelease, 0.2);
    s.set (param::chorusMix, 0.3);
    s.set (param::chorusMod, 0.4);
    s.set (param::eqLow, 0.7);
    s.set (param::eqHigh, 0.3);
    s.set (param::saturation, 0.2);
    s.set (param::echoMix, 0.3);
    s.set (param::echoTime, 0.1);
    s.set (param::reverbMix, 0.2);
    s.set (param::modMatrixFirst + 13, 0.3);      // LFO 1 on the cutoff
    s.set (param::modMatrixFirst + 20 + 1, 0.05); // LFO 2 on the pitch, a little
    s.set (param::volume, 0.6);
}

struct Played
{
    bool finite = true;
    double loudest = 0.0, rmsAfter = 0.0, pitchAfter = 0.0;
};

// Note 57 sounds; the bad value arrives, then the valid one; note 57 ends and
// note 64 starts; the fresh note is measured once the echo of the old one is
// quiet enough not to matter.
Played play (int index, double valid, double bad, bool sendBad)
{
    HeadlessSynth s (kRate, kBlock);
    busyPatch (s);
    s.set (index, valid);
    Played p;
    auto take = [&p] (const Render& r) {
        for (size_t i = 0; i < r.left.size(); ++i)
        {
            if (! std::isfinite (r.left[i]) || ! std::isfinite (r.right[i]))
                p.finite = false;
            p.loudest = std::max ({ p.loudest, (double) std::fabs (r.left[i]), (double) std::fabs (r.right[i]) });
        }
    };
    const int tenth = (int) (0.1 * kRate) / kBlock * kBlock;
    take (s.render (tenth, { { 0, noteOn (57) } }));
    if (sendBad)
        s.proc().setParameter (index, (float) bad);
    take (s.render (tenth));
    s.set (index, valid);
    take (s.render (tenth));
    const auto after = s.render (8192 + 4 * tenth, { { 3 * tenth, noteOff (57) }, { 3 * tenth, noteOn (64) } });
    take (after);
    p.rmsAfter = rms (after.left, after.left.size() - 8192);
    p.pitchAfter = strongestPartialHz (after.left, after.left.size() - 8192, kRate, 13);
    return p;
}
} // namespace

TEST (HostValue, BadValuesDuringNotesNeverSilenceTheInstrumentForGood)
{
    struct Case
    {
        int index;
        double valid;
    };
    // One or more parameters of every section, each with the value a patch
    // would hold.
    const Case cases[] = {
        { param::decimate, 0.0 },
        { param::cutoff, 0.7 },
        { param::resonance, 0.3 },
        { param::cutoffEnvAmount, 0.25 },
        { param::glide, 0.1 },
        { param::ampAttack, 0.01 },
        { param::ampSustain, 0.8 },
        { param::ampRelease, 0.2 },
        { param::filterDecay, 0.5 },
        { param::osc1Detune, 0.25 },
        { param::osc1Level, 0.5 },
        { param::osc1Count, 0.0 },
        { param::osc1PwmSpeed, 0.25 },
        { param::osc2Shape, 0.7 },
        { param::osc2NoteShift, 0.5 },
        { param::osc2FineTune, 0.5 },
        { param::echoMix, 0.3 },
        { param::echoTime, 0.1 },
        { param::echoStereo, 0.05 },
        { param::reverbMix, 0.2 },
        { param::reverbSize, 0.5 },
        { param::reverbColour, 0.5 },
        { param::volume, 0.6 },
        { param::panning, 0.5 },
        { param::saturation, 0.2 },
        { param::notesMode, 0.0 },
        { param::filterType, 0.0 },
        { param::filterKeyFollow, 0.0 },
        { param::chorusMix, 0.3 },
        { param::chorusRate, 0.0 },
        { param::chorusTime, 0.0 },
        { param::voiceSaturation, 0.0 },
        { param::eqLow, 0.7 },
        { param::eqMid, 0.5 },
        { param::velocityToVolume, 0.5 },
        { param::filterEffect, 0.0 },
        { param::noiseVolume, 0.0 },
        { param::oscMorphMode, 0.0 },
        { param::lfo2Rate, 0.0 },
        { param::lfo2Sync, 0.0 },
        { param::lfo1OneShot, 0.0 },
        { param::lfo2Shape, 0.0 },
        { param::lfo1Offset, 0.0 },
        { param::osc3Shape, 0.0 },
        { param::osc3Octave, 0.5 },
        { param::lfo1Rate, 0.5 },
        { param::lfo1ToLfo2, 0.0 },
        { param::echoColour, 0.5 },
        { param::echoFeedback, 0.5 },
        { param::lfo1Shape, 0.0 },
        { param::pitchBendRange, 0.11 },
        { param::ampAttackShape, 0.5 },
        { param::filterReleaseShape, 0.5 },
        { param::osc4Level, 0.0 },
        { param::osc4FineTune, 0.5 },
        { param::saturationType, 0.0 },
        { param::overdrive, 0.0 },
        { param::reverbType, 0.01 },
        { param::hiddenRate, 0.0 },
        { param::splineFirst + 1, 0.0 },          // first spline point's x
        { param::splineFirst + 30 * 2 + 7, 0.0 }, // a segment kind
        { param::splineFirst + 30 * 5 + 9, 0.0 }, // a point modulation depth
        { param::modMatrixFirst + 13, 0.3 },      // LFO 1 on the cutoff
        { param::modMatrixFirst + 20 + 1, 0.05 }, // LFO 2 on the pitch
        { param::modMatrixFirst + 40, 0.0 },      // amplitude envelope on the overall level
        { param::captureSize, 0.5 },
        { param::unison, 0.0 },
        { param::unisonDetune, 0.3 },
        { 1500, 0.0 },
    };
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -0.5, 1.7, 3.0e38 };
    for (const auto& c : cases)
    {
        const auto reference = play (c.index, c.valid, 0.0, false);
        ASSERT_TRUE (reference.finite);
        ASSERT_GT (reference.rmsAfter, 0.01) << "parameter " << c.index << ": the reference must sound";
        for (const double b : bad)
        {
            const auto p = play (c.index, c.valid, b, true);
            const std::string what = "parameter " + std::to_string (c.index) + " sent " + std::to_string (b);
            EXPECT_TRUE (p.finite) << what;
            EXPECT_LE (p.loudest, 1.0) << what;
            EXPECT_NEAR (p.rmsAfter, reference.rmsAfter, 0.25 * reference.rmsAfter) << what;
            EXPECT_NEAR (cents (p.pitchAfter, reference.pitchAfter), 0.0, 10.0) << what;
        }
    }
}
