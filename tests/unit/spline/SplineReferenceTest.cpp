// Oscillator 4's drawn cycles and plain-path output against a reference typed
// separately from the drawing rules (unit/reference/SplineReference.h), with
// control points off the straight line and every segment kind.
#include "engine/spline/SplineOscillator.h"

#include "core/ParameterIds.h"
#include "engine/Lfo.h"
#include "unit/reference/SplineReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace solvane;

struct Rig
{
    std::array<SplinePoint, kNumSplinePoints> points {};
    Relaxed<std::int32_t> routingWord { 1 };
    std::unique_ptr<ParameterValue[]> parameters { new ParameterValue[kNumParameters] };
    std::vector<double> captured = std::vector<double> (SplineOscillator::kCapturedTableSize, 0.0);
    SplineOscillator osc;

    Rig()
    {
        parameters[param::osc4Level] = 0.5;
        parameters[param::osc4NoteShift] = 0.5; // no coarse shift
        parameters[param::osc4FineTune] = 0.5;  // no fine shift
        osc.prepare ({ points.data(), &routingWord, parameters.get(), captured.data() });
    }
};

// A random spline: a start at x = 0, then segments of random kinds whose
// control points lie anywhere between their ends horizontally and anywhere
// in [0, 1] vertically, ending at x = 1 or short of it, by an end or a stop.
std::vector<reference::ReferencePoint> randomSpline (std::mt19937& rng, int trial)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    const int segments = 1 + trial % 6;
    std::vector<double> xs { 0.0 };
    for (int s = 1; s < segments; ++s)
        xs.push_back (u (rng));
    std::sort (xs.begin() + 1, xs.end());
    xs.push_back (trial % 5 == 4 ? 0.6 + 0.3 * u (rng) : 1.0);
    std::vector<reference::ReferencePoint> p (kNumSplinePoints);
    p[0] = { 0.0, u (rng), 0, 0, 0, 0, SplinePoint::kKindStop, {} };
    for (int s = 1; s <= segments; ++s)
    {
        auto& q = p[(std::size_t) s];
        const double x0 = xs[(std::size_t) s - 1], x1 = xs[(std::size_t) s];
        q.x = x1;
        q.y = u (rng);
        q.kind = 1 + (trial + s) % 3;
        q.c1x = x0 + u (rng) * (x1 - x0);
        q.c1y = u (rng);
        q.c2x = q.c1x + u (rng) * (x1 - x0); // the second control is measured from the first
        q.c2y = u (rng);
    }
    if (segments + 1 < kNumSplinePoints)
        p[(std::size_t) segments + 1].kind = trial % 7 == 6 ? SplinePoint::kKindStop : SplinePoint::kKindEnd;
    return p;
}
// An LFO whose block the test writes.
struct WrittenLfo : Lfo
{
    void write (const std::vector<double>& v) { std::copy (v.begin(), v.end(), buffer.begin()); }
};

void copyToEngine (const std::vector<reference::ReferencePoint>& spline, std::array<SplinePoint, kNumSplinePoints>& points)
{
    for (int k = 0; k < kNumSplinePoints; ++k)
    {
        auto& p = points[(std::size_t) k];
        const auto& r = spline[(std::size_t) k];
        p.x = r.x;
        p.y = r.y;
        p.c1x = r.c1x;
        p.c1y = r.c1y;
        p.c2x = r.c2x;
        p.c2y = r.c2y;
        p.kind = r.kind;
        for (int g = 0; g < SplinePoint::kGroups; ++g)
            p.group[g] = { r.group[g].axis, r.group[g].depth, r.group[g].speed, r.group[g].wave, r.group[g].mode };
    }
}
} // namespace

TEST (SplineReference, CyclesOfEverySegmentKindAreDrawnAndPlayedAsWritten)
{
    std::mt19937 rng (777);
    // Base increments for a whole cycle of 512 samples, one with a fraction
    // that the carry must collect, and a higher note played with b = 3.
    struct Setting
    {
        double increment;
        int note, b;
    };
    const Setting settings[] = { { 8.0, 40, 1 }, { 4096.0 / 700.37, 40, 1 }, { 4096.0 / 301.6, 65, 3 } };
    int curved = 0;
    for (int trial = 0; trial < 42; ++trial)
    {
        const auto spline = randomSpline (rng, trial);
        const auto& setting = settings[trial % 3];
        Rig rig;
        for (int k = 0; k < kNumSplinePoints; ++k)
        {
            auto& p = rig.points[(std::size_t) k];
            const auto& r = spline[(std::size_t) k];
            p.x = r.x;
            p.y = r.y;
            p.c1x = r.c1x;
            p.c1y = r.c1y;
            p.c2x = r.c2x;
            p.c2y = r.c2y;
            p.kind = r.kind;
            curved += r.kind == 2 || r.kind == 3;
        }
        rig.osc.reset();
        rig.osc.refreshPitchFactor();
        rig.osc.setOversamplingFromNote (setting.note, false);
        ASSERT_EQ (rig.osc.getOversampling(), setting.b);

        reference::SplineReference ref (spline);
        const int total = 3000;
        const auto expected = ref.playPlain (total, setting.increment, setting.b, 1.0);
        std::vector<double> actual ((std::size_t) total, 0.0);
        SplineOscillator::BlockInputs inputs;
        const int blocks[] = { 256, 17, 64, 100 };
        for (int start = 0, k = 0; start < total; ++k)
        {
            const int n = std::min (blocks[k % 4], total - start);
            rig.osc.process (n, actual.data() + start, setting.increment, 1.0, inputs);
            start += n;
        }
        const std::string what = "trial " + std::to_string (trial);
        // The last drawn cycle, sample by sample: both sides draw with the same
        // double-precision formulas, so they agree to rounding.
        const auto& lastCycle = ref.cycles.back();
        ASSERT_EQ (rig.osc.getCycleLength(), (int) lastCycle.size()) << what;
        for (std::size_t j = 0; j < lastCycle.size(); ++j)
            ASSERT_NEAR (rig.osc.getCycle()[j], lastCycle[j], 1e-12) << what << " cycle sample " << j;
        // The played output: rounding of the single-precision smoothing
        // coefficient aside, identical.
        for (int i = 0; i < total; ++i)
            ASSERT_NEAR (actual[(std::size_t) i], expected[(std::size_t) i], 1e-9) << what << " sample " << i;
    }
    EXPECT_GT (curved, 20);
}

// Point modulation in every mode that does not draw random numbers (note,
// beat and hertz speeds with each deterministic wave, both LFOs, both
// envelopes and their inversions), on points, first and second control
// points, horizontally and vertically: the played output and the moved
// points against the reference, cycle after cycle.
TEST (SplineReference, EveryPointModulationModeMovesThePointsAsWritten)
{
    std::mt19937 rng (4242);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    const int modes[] = { 0, 1, 8, 2, 3, 4, 5, 6, 7 };
    const int waves[] = { 0, 1, 2, 3, 4, 6 };
    int modulatedGroups = 0, moved = 0;
    for (int trial = 0; trial < 36; ++trial)
    {
        auto spline = randomSpline (rng, trial + 1);
        for (int k = 1; k < kNumSplinePoints && spline[(std::size_t) k].kind != SplinePoint::kKindEnd
                        && spline[(std::size_t) k].kind != SplinePoint::kKindStop;
             ++k)
            for (int g = 0; g < 3; ++g)
            {
                auto& group = spline[(std::size_t) k].group[g];
                group.axis = (trial + k + g) % 3;
                group.depth = 0.05 + 0.3 * u (rng);
                group.mode = modes[(trial + 2 * k + g) % 9];
                group.wave = waves[(trial + k + 3 * g) % 6];
                // Speeds of 0 drift by the point index; 0.5 under note speed is a special case left out here.
                group.speed = (trial + k) % 5 == 0 ? 0.0 : 0.01 + 0.45 * u (rng);
                modulatedGroups += group.axis != 0;
            }
        Rig rig;
        copyToEngine (spline, rig.points);
        rig.routingWord = 1 | kRoutingModulatedBit;
        for (auto& v : rig.captured)
            v = 2.0 * u (rng) - 1.0;
        WrittenLfo lfo1, lfo2;
        lfo1.prepare (256);
        lfo2.prepare (256);
        rig.osc.setLfoSources (&lfo1, &lfo2, nullptr);
        rig.osc.setSamplesPerBeat (16384);
        rig.osc.reset();
        rig.osc.refreshPitchFactor();
        rig.osc.setOversamplingFromNote (40, false);

        reference::SplineReference ref (spline);
        const double increment = trial % 2 == 0 ? 8.0 : 4096.0 / 390.7;
        const int total = 6000;
        std::vector<double> actual ((std::size_t) total, 0.0), expected ((std::size_t) total, 0.0);
        const int blocks[] = { 256, 17, 64, 100 };
        for (int start = 0, k = 0; start < total; ++k)
        {
            const int n = std::min (blocks[k % 4], total - start);
            std::vector<double> l1 (256), l2 (256), amp (33), filter (17);
            for (auto* v : { &l1, &l2, &amp, &filter })
                for (auto& x : *v)
                    x = v == &l1 || v == &l2 ? 2.0 * u (rng) - 1.0 : u (rng);
            lfo1.write (l1);
            lfo2.write (l2);
            SplineOscillator::BlockInputs inputs;
            inputs.ampEnvelope = amp.data();
            inputs.filterEnvelope = filter.data();
            rig.osc.process (n, actual.data() + start, increment, 1.0, inputs);
            reference::ReferenceModulationInputs in;
            in.lfo1 = l1.data();
            in.lfo2 = l2.data();
            in.ampEnvelope = amp.data();
            in.filterEnvelope = filter.data();
            in.captured = rig.captured.data();
            in.samplesPerBeat = 16384.0;
            ref.process (n, expected.data() + start, increment, 1, 1.0, in);
            for (int p = 0; p < kNumSplinePoints; ++p)
            {
                const auto& a = rig.osc.getWorkingPoints()[(std::size_t) p];
                const auto& e = ref.workingPoints()[(std::size_t) p];
                const double got[6] = { a.x, a.y, a.c1x, a.c1y, a.c2x, a.c2y };
                const double want[6] = { e.x, e.y, e.c1x, e.c1y, e.c2x, e.c2y };
                const auto& m = rig.points[(std::size_t) p];
                const double unmoved[6] = { m.x, m.y, m.c1x, m.c1y, m.c2x, m.c2y };
                for (int c = 0; c < 6; ++c)
                {
                    ASSERT_NEAR (got[c], want[c], 1e-12) << "trial " << trial << " block " << k << " point " << p << " coordinate " << c;
                    moved += std::fabs (got[c] - unmoved[c]) > 1e-3;
                }
            }
            start += n;
        }
        for (int i = 0; i < total; ++i)
            ASSERT_NEAR (actual[(std::size_t) i], expected[(std::size_t) i], 1e-9) << "trial " << trial << " sample " << i;
    }
    EXPECT_GT (modulatedGroups, 100);
    EXPECT_GT (moved, 1000) << "the modulation must move the points";
}
