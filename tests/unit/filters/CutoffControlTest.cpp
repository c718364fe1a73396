#include "engine/CutoffControl.h"

#include "core/ParameterIds.h"
#include "engine/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace solvane;

// The cutoff control of one voice with a linked filter envelope that stays
// idle (value 0), so the control is the cutoff knob times the key factor.
struct CutoffRig
{
    std::unique_ptr<ParameterValue[]> parameters { new ParameterValue[kNumParameters] };
    Relaxed<double> attack { 0.9 }, decay { 0.9 }, release { 0.9 };
    Envelope envelope { "filter" };
    CutoffControl control;
    std::vector<double> cutoff = std::vector<double> (64, 0.0), envelopeSlots = std::vector<double> (32, 0.0);

    CutoffRig (double knob, double keyFollow)
    {
        parameters[param::cutoff] = knob;
        parameters[param::cutoffEnvAmount] = 0.25;
        parameters[param::filterKeyFollow] = keyFollow;
        envelope.link (&attack, &decay, &release, &parameters[param::filterSustain], nullptr);
        control.link (parameters.get());
        control.startNote();
    }

    double lastControl (int note, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            control.process (256, envelope, note, 1.0, cutoff.data(), envelopeSlots.data());
        return cutoff[31];
    }
};

TEST (CutoffControl, KeyFollowScalesTheCutoffAroundNoteIndex64)
{
    struct Case
    {
        double keyFollow;
        int note;
        double factor; // kf ((n + 64) / 128)^(8 kf) + (1 - kf)
    };
    const Case cases[] = {
        { 1.0, 0, std::pow (0.5, 8.0) },
        { 1.0, 64, 1.0 },
        { 1.0, 115, std::pow (179.0 / 128.0, 8.0) },
        { 0.5, 0, 0.5 * std::pow (0.5, 4.0) + 0.5 },
        { 0.0, 0, 1.0 },
        { 0.0, 115, 1.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (CutoffControl::keyTarget (c.keyFollow, c.note), c.factor, 1e-12);

        // a finished voice starts its next note with the factor already in place
        CutoffRig rig (0.05, c.keyFollow);
        rig.control.finishNote (c.note);
        EXPECT_NEAR (rig.control.getKeyFactor(), c.factor, 1e-12);
        EXPECT_NEAR (rig.lastControl (c.note, 1), std::min (1.0, 0.05 * c.factor), 1e-12)
            << "key follow " << c.keyFollow << " note " << c.note;
    }
}

TEST (CutoffControl, KeyFactorGlidesToItsTarget)
{
    // from the factor 1 of a fresh voice to 0.5^8: 0.005 of the way per 8 samples
    CutoffRig rig (0.5, 1.0);
    const double target = std::pow (0.5, 8.0);
    rig.lastControl (0, 1);
    const double expected = target + (1.0 - target) * std::pow (0.995, 32.0);
    EXPECT_NEAR (rig.control.getKeyFactor(), expected, 1e-12);
    rig.lastControl (0, 200);
    EXPECT_NEAR (rig.control.getKeyFactor(), target, 1e-9);
    EXPECT_NEAR (rig.cutoff[31], 0.5 * target, 1e-9);
}

TEST (CutoffControl, KnobChangesAreSmoothedAndTheControlClamped)
{
    CutoffRig rig (0.2, 0.0);
    rig.parameters[param::cutoff] = 1.0;
    rig.lastControl (64, 1);
    // 32 control updates of 0.01 toward the new knob value
    EXPECT_NEAR (rig.control.getSmoothedCutoff(), 1.0 - 0.8 * std::pow (0.99, 32.0), 1e-12);

    CutoffRig loud (1.0, 1.0);
    loud.control.finishNote (115); // a factor of about 14.6
    EXPECT_EQ (loud.lastControl (115, 1), 1.0);
}
} // namespace
