/*
 * Tests a SplineOscillator by driving it through a SplineRig, which owns the master points, the
 * routing word and the parameter and captured-table arrays the oscillator is prepared with. A test
 * draws points, publishes them by bumping the routing word's generation, starts a note (reset,
 * pitch factor, oversampling in that order), then renders in blocks and checks the result: pitch
 * through strongestPartial and cents, swing through sample extremes, and internal state through
 * the oscillator's getters. ModulationRig gives the middle of three points one modulation group
 * and steps the oscillator one drawn cycle at a time to read the moved coordinate. A seeded random
 * test feeds disordered points and settings and requires finite, bounded output and working
 * points.
 */
#include "engine/spline/SplineOscillator.h"

#include "core/ParameterIds.h"
#include "core/TimeBase.h"
#include "engine/SplinePoints.h"
#include "engine/Lfo.h"
#include "unit/filters/AudioFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace solvane;
using namespace solvane::testfeatures;

// Sample rate used both to derive increments and to measure the rendered partials, so the two
// always agree.
constexpr double kRate = 44100.0;

double noteHz (int noteIndex)
{
    // Equal temperament: each index multiplies by 2^(1/12), so index 69 gives 8.1758 x 2^5.75,
    // about 440 Hz, and index 57 gives 220 Hz.
    return 8.175798915643709 * std::pow (1.0594630943592953, noteIndex);
}

double incrementFor (int noteIndex)
{
    // A whole cycle spans 4096 increment units, so a cycle lasts 4096 / increment samples:
    // increment 8 gives 512 samples, and note 45 (110 Hz) gives about 10.22, or 400.9 samples.
    return 4096.0 * noteHz (noteIndex) / kRate;
}

// An LFO whose values the test writes directly.
struct FixedLfo : Lfo
{
    void fill (double value)
    {
        // Writes straight into the buffer inherited from Lfo, so the oscillator reads exactly
        // these values; set does no bounds check and callers keep i below getCapacity().
        std::fill (buffer.begin(), buffer.end(), value);
    }
    void set (int i, double value) { buffer[(std::size_t) i] = value; }
};

// An oscillator linked to its own master points, routing word and parameters.
struct SplineRig
{
    std::array<SplinePoint, kNumSplinePoints> points {};
    // Carries the generation count that publish bumps and the modulated bit; the oscillator
    // compares generations to decide when to copy the points.
    Relaxed<std::int32_t> routingWord { 0 };
    // One slot per parameter id; the oscillator reads the level, note shift and fine tune from
    // here and may write the level back to 0.
    std::unique_ptr<ParameterValue[]> parameters { new ParameterValue[kNumParameters] };
    // Zero-filled table the capture shape wave reads; ModulationRig tests overwrite it with a
    // ramp.
    std::vector<double> captured = std::vector<double> (SplineOscillator::kCapturedTableSize, 0.0);
    SplineOscillator osc;
    // Default inputs with no rows linked; tests set the pitch, level and envelope pointers and
    // masterOffset before rendering.
    SplineOscillator::BlockInputs inputs;

    SplineRig()
    {
        // Level 0.5 makes amplitude() 1.0, and note shift and fine tune at 0.5 give a pitch factor
        // of exactly 1, as the first pitch factor case shows.
        parameters[param::osc4Level] = 0.5;
        parameters[param::osc4NoteShift] = 0.5;
        parameters[param::osc4FineTune] = 0.5;
        // The oscillator keeps raw pointers into these members; they are declared before osc, so
        // they are destroyed after it.
        osc.prepare ({ points.data(), &routingWord, parameters.get(), captured.data() });
    }

    // What the processor does after rebuilding the points.
    void publish (bool modulated)
    {
        const std::int32_t word = routingWord;
        // The generation is masked so it wraps instead of overflowing; from word 0, publish(true)
        // gives 1 with the modulated bit set.
        routingWord = ((word + 1) & kRoutingGenerationMask) | (modulated ? kRoutingModulatedBit : 0);
    }

    void startNote (int noteIndex, bool pitchRowsModulated = false)
    {
        // The pitch factor is cached, so it is refreshed after reset and before oversampling is
        // chosen for the note.
        osc.reset();
        osc.refreshPitchFactor();
        osc.setOversamplingFromNote (noteIndex, pitchRowsModulated);
    }

    // The saw tests find the output spanning -level to +level, a total swing equal to this
    // amplitude.
    double amplitude() const { return 2.0 * parameters[param::osc4Level]; }

    std::vector<double> render (int total, double increment, int block = 256)
    {
        std::vector<double> out ((std::size_t) total, 0.0);
        // The last block is shorter: 66150 samples in blocks of 256 are 258 full blocks and one of
        // 102.
        for (int start = 0; start < total; start += block)
            osc.process (std::min (block, total - start), out.data() + start, increment, amplitude(), inputs);
        return out;
    }
};

void setPoint (SplinePoint& p, double x, double y, int kind)
{
    p.x = x;
    p.y = y;
    p.kind = kind;
}

// (0, 0) to (1, 1) joined by a line: a rising saw.
void makeSaw (SplineRig& rig)
{
    setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
    setPoint (rig.points[1], 1.0, 1.0, SplinePoint::kKindLinear);
    rig.publish (false);
}

std::vector<double> tail (const std::vector<double>& x, std::size_t from)
{
    // Dropping the start keeps the settling first cycles out of the pitch measurement; 22050
    // samples are half a second.
    return std::vector<double> (x.begin() + (long) from, x.end());
}

TEST (SplineOscillator, LinearSplinePlaysARisingSawAtTheNotePitch)
{
    for (int note : { 33, 57, 69, 90 })
    {
        SplineRig rig;
        makeSaw (rig);
        rig.startNote (note);
        const double p80 = rig.parameters[param::osc4Level];
        // 1.5 s is rendered and the last second analysed.
        const auto y = tail (rig.render (66150, incrementFor (note)), 22050);
        SCOPED_TRACE ("note index " + std::to_string (note) + ", b = " + std::to_string (rig.osc.getOversampling()));

        EXPECT_NEAR (cents (strongestPartial (y, kRate), noteHz (note)), 0.0, 1.0);

        // from -p80 to +p80, never beyond
        const auto [lo, hi] = std::minmax_element (y.begin(), y.end());
        EXPECT_LE (*hi, p80 + 1e-9);
        EXPECT_GE (*lo, -p80 - 1e-9);
        // Above note 60 a cycle is short enough that the smoothed jump no longer reaches the full
        // level, so only 85 % is required.
        const double reach = note < 60 ? 0.98 : 0.85; // the smoother rounds the jump of short cycles
        EXPECT_GE (*hi, reach * p80);
        EXPECT_LE (*lo, -reach * p80);

        // rising: nearly every step goes up, one falls per cycle
        int rises = 0;
        for (std::size_t i = 1; i < y.size(); ++i)
            rises += y[i] > y[i - 1] ? 1 : 0;
        // With one falling step per cycle, even at note 90 (about 1480 Hz, 30 samples a cycle) the
        // rising steps are well over 80 %.
        EXPECT_GT (rises, (int) (0.8 * (double) y.size()));
    }
}

TEST (SplineOscillator, ASplineEndingHalfWayIsStretchedToTheRightPeriod)
{
    for (int note : { 45, 57, 80 })
    {
        SplineRig rig;
        setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
        // No point ends the spline at x = 1; the test expects the drawn half to be stretched to
        // the note's full period.
        setPoint (rig.points[1], 0.5, 1.0, SplinePoint::kKindLinear);
        rig.publish (false);
        rig.startNote (note);
        const auto y = rig.render (66150, incrementFor (note));
        EXPECT_NEAR (cents (strongestPartial (tail (y, 22050), kRate), noteHz (note)), 0.0, 1.0) << note;
    }
}

TEST (SplineOscillator, StopKindEndsTheCycleWithoutStretching)
{
    // The drawn half is played as it is: an octave up.
    SplineRig rig;
    setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
    setPoint (rig.points[1], 0.5, 1.0, SplinePoint::kKindLinear);
    // The stop point after the segment ends the cycle at x = 0.5, so only half of each requested
    // cycle is drawn.
    setPoint (rig.points[2], 1.0, 0.0, SplinePoint::kKindStop);
    rig.publish (false);
    rig.startNote (45);
    const auto y = rig.render (44100, incrementFor (45));
    // each cycle asks for floor(L) or floor(L) + 1 samples and draws half of that, rounded down
    const double length = 4096.0 / incrementFor (45);
    // For note 45, L = 44100 / 110 = 400.9, so the cycle asks for 400 or 401 samples and draws 200
    // either way: 220.5 Hz, about 1204 cents above 110 Hz.
    const int period = (int) (0.5 * std::floor (length));
    // If the two requests halved to different periods the pitch would alternate between them and
    // the partial test below would not hold.
    ASSERT_EQ ((int) (0.5 * (std::floor (length) + 1.0)), period);
    EXPECT_NEAR (cents (strongestPartial (tail (y, 11025), kRate), kRate / period), 0.0, 1.0);
    EXPECT_NEAR (cents (kRate / period, noteHz (45)), 1200.0, 5.0);
}

TEST (SplineOscillator, ASplineWithoutWidthKeepsItsCycleRequestBounded)
{
    // Every segment has no width and draws one sample: each cycle falls short by
    // nearly the whole period, and the shortfall is asked for again and again.
    SplineRig rig;
    setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
    setPoint (rig.points[1], 0.0, 1.0, SplinePoint::kKindLinear);
    rig.publish (false);
    rig.startNote (20);
    // Note 20 is about 26 Hz, a cycle of about 1700 samples, and 400000 samples give the shortfall
    // over 200 cycles to build up in.
    const auto y = rig.render (400000, incrementFor (20), 1024);
    EXPECT_TRUE (allFinite (y));
    // The test expects the carried shortfall held to this fixed bound rather than growing with
    // every cycle.
    EXPECT_LE (rig.osc.getCarry(), 16777216.0);
    EXPECT_EQ (rig.osc.getCycleLength(), 1);
}

TEST (SplineOscillator, EmptySplineSwitchesOscillatorFourOff)
{
    struct Case
    {
        const char* name;
        int secondKind;
    };
    // A stop on point 1, an end marker, and a kind code the oscillator has no entry for must each
    // leave no segment to draw.
    for (const Case& c : { Case { "stop on point 1", SplinePoint::kKindStop }, Case { "no segment at all", SplinePoint::kKindEnd },
                           Case { "a kind outside the table", 57 } })
    {
        SplineRig rig;
        setPoint (rig.points[0], 0.0, 0.5, SplinePoint::kKindStop);
        setPoint (rig.points[1], 1.0, 1.0, c.secondKind);
        rig.publish (false);
        rig.startNote (57);
        std::vector<double> out (512, 0.0);
        rig.osc.process (512, out.data(), incrementFor (57), rig.amplitude(), rig.inputs);
        // The oscillator is expected to write 0 to the level parameter itself, so callers can see
        // oscillator 4 has been switched off.
        EXPECT_EQ (rig.parameters[param::osc4Level], 0.0) << c.name;
        EXPECT_EQ (peak (out), 0.0) << c.name;
    }
}

TEST (SplineOscillator, OversamplingFollowsTheNote)
{
    struct Case
    {
        int note;
        bool pitchMoves;
        int b;
    };
    // Moving pitch adds one step at notes 50 and 115, but at note 200 both give 10, so the value
    // is capped there.
    const Case cases[] = { { 0, false, 1 }, { 50, false, 1 }, { 50, true, 2 }, { 51, false, 2 }, { 65, false, 3 }, { 80, false, 4 }, { 115, false, 6 }, { 115, true, 7 }, { 127, false, 7 }, { 200, false, 10 }, { 200, true, 10 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SplineOscillator::oversamplingForNote (c.note, c.pitchMoves), c.b) << c.note;

        // at a note start the pitch can move through the pitch rows or a handed-over glide
        SplineRig rows, glide;
        rows.startNote (c.note, c.pitchMoves);
        EXPECT_EQ (rows.osc.getOversampling(), c.b) << c.note;
        glide.osc.reset();
        // An active glide handed over before oversampling is chosen must raise b just as moving
        // pitch rows do, even though false is passed for the rows.
        glide.osc.setGlide (c.pitchMoves, 0.5, 0.001);
        glide.osc.setOversamplingFromNote (c.note, false);
        EXPECT_EQ (glide.osc.getOversampling(), c.b) << c.note;
    }
}

TEST (SplineOscillator, PitchFactorFromCoarseAndFineTune)
{
    struct Case
    {
        double coarse, fine, semitones;
    };
    // Coarse covers -24 to +24 semitones rounded to whole steps and fine covers -1 to +1: 0.26
    // gives 48 x 0.26 - 24 = -11.52, rounded to -12, and fine 0.75 adds 0.5, so -11.5.
    const Case cases[] = { { 0.5, 0.5, 0.0 }, { 1.0, 0.5, 24.0 }, { 0.0, 0.5, -24.0 }, { 0.75, 0.5, 12.0 }, { 0.5, 1.0, 1.0 }, { 0.5, 0.0, -1.0 }, { 0.26, 0.75, -11.5 } };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (SplineOscillator::pitchFactorFor (c.coarse, c.fine), std::pow (2.0, c.semitones / 12.0), 1e-12);

        SplineRig rig;
        rig.parameters[param::osc4NoteShift] = c.coarse;
        rig.parameters[param::osc4FineTune] = c.fine;
        rig.osc.refreshPitchFactor();
        EXPECT_NEAR (rig.osc.getPitchFactor(), std::pow (2.0, c.semitones / 12.0), 1e-12);
    }

    // nothing is refreshed while oscillator 4 is silent
    SplineRig silent;
    // A level of 0.004 counts as silent, so refreshPitchFactor leaves the factor at 1 despite the
    // full note shift.
    silent.parameters[param::osc4Level] = 0.004;
    silent.parameters[param::osc4NoteShift] = 1.0;
    silent.osc.refreshPitchFactor();
    EXPECT_EQ (silent.osc.getPitchFactor(), 1.0);

    // and the factor is heard: an octave up
    SplineRig rig;
    makeSaw (rig);
    // Note shift 0.75 is +12 semitones, set before startNote so the refresh inside it picks it up.
    rig.parameters[param::osc4NoteShift] = 0.75;
    rig.startNote (45);
    const auto y = rig.render (44100, incrementFor (45));
    EXPECT_NEAR (cents (strongestPartial (tail (y, 11025), kRate), noteHz (45)), 1200.0, 1.0);
}

TEST (SplineOscillator, CycleLongerThanTheBufferIsSilent)
{
    // note index 0 two octaves down asks for about 21600 samples per cycle
    SplineRig rig;
    makeSaw (rig);
    rig.parameters[param::osc4NoteShift] = 0.0;
    rig.startNote (0);
    EXPECT_EQ (peak (rig.render (4096, incrementFor (0))), 0.0);
    // at its own pitch it fits and plays
    rig.parameters[param::osc4NoteShift] = 0.5;
    // The pitch factor is cached, so it must be refreshed after the parameter changes for the next
    // render to hear it.
    rig.osc.refreshPitchFactor();
    EXPECT_GT (peak (rig.render (4096, incrementFor (0))), 0.1);
}

TEST (SplineOscillator, ExactPathFollowsBendPitchRowsAndGlide)
{
    const int note = 57;
    // Pitch rows are multipliers: 1.25 alone is 12 x log2(1.25), about 3.86 semitones, and 1.25
    // with 0.8 multiply back to 1.
    const std::vector<double> rowUp (64, 1.25), rowDown (64, 0.8);
    struct Case
    {
        const char* name;
        double bend;
        const std::vector<double>* pitch;
        const std::vector<double>* overall;
        double glideFrom;
        double semitones;
    };
    const Case cases[] = {
        { "bend up three", std::pow (2.0, 3.0 / 12.0), nullptr, nullptr, 1.0, 3.0 },
        { "bend down seven", std::pow (2.0, -7.0 / 12.0), nullptr, nullptr, 1.0, -7.0 },
        { "oscillator 4 pitch row", 1.0, &rowUp, nullptr, 1.0, 12.0 * std::log2 (1.25) },
        { "both pitch rows", 1.0, &rowUp, &rowDown, 1.0, 0.0 },
        { "glide from an octave below", 1.0, nullptr, nullptr, 0.5, 0.0 },
    };
    for (const auto& c : cases)
    {
        SplineRig rig;
        makeSaw (rig);
        rig.inputs.pitch = c.pitch != nullptr ? c.pitch->data() : nullptr;
        rig.inputs.overallPitch = c.overall != nullptr ? c.overall->data() : nullptr;
        // A linked pitch row is passed as moving pitch so oversampling is chosen as the voice
        // would choose it.
        rig.startNote (note, c.pitch != nullptr);
        rig.osc.setBend (c.bend, 0.0);
        // The step works out to 0.5 spread over 2205 samples (0.05 s), far shorter than the 22050
        // samples dropped, so the glide is expected to be over by the checks below.
        rig.osc.setGlide (c.glideFrom != 1.0, c.glideFrom, 0.5 / (0.05 * kRate));
        EXPECT_TRUE (rig.osc.usesExactPath (rig.inputs)) << c.name;

        const auto y = tail (rig.render (66150, incrementFor (note)), 22050);
        EXPECT_NEAR (cents (strongestPartial (y, kRate), noteHz (note)), 100.0 * c.semitones, 1.0) << c.name;
        EXPECT_FALSE (rig.osc.isGliding()) << c.name;
        EXPECT_EQ (rig.osc.getGlideRatio(), 1.0) << c.name;
    }
}

TEST (SplineOscillator, ExactPathKeepsTheFullSwingOfHighNotes)
{
    // b is 6 here: the read sum of a full-scale saw reaches about 6 before it is scaled back.
    SplineRig rig;
    makeSaw (rig);
    rig.osc.reset();
    // A bend of 1.01 is far beyond the 0.0001 tolerance, so the exact path is taken at note 100.
    rig.osc.setBend (1.01, 0.0);
    rig.osc.setOversamplingFromNote (100, false);
    ASSERT_EQ (rig.osc.getOversampling(), 6);
    const double p80 = rig.parameters[param::osc4Level];
    const auto y = tail (rig.render (22050, incrementFor (100)), 4410);
    const auto [lo, hi] = std::minmax_element (y.begin(), y.end());
    EXPECT_GE (*hi, 0.85 * p80);
    // The read sum must be scaled back by b, or a swing of about 6 would overshoot the level.
    EXPECT_LE (*hi, p80 + 1e-6);
    EXPECT_LE (*lo, -0.85 * p80);
}

TEST (SplineOscillator, PlainPathOnlyWhileNothingMovesThePitch)
{
    SplineRig rig;
    FixedLfo vibrato;
    rig.osc.reset();
    EXPECT_FALSE (rig.osc.usesExactPath (rig.inputs));
    rig.osc.setBend (1.00005, 0.0);
    // Bends this close to 1 count as no bend.
    EXPECT_FALSE (rig.osc.usesExactPath (rig.inputs)); // within 0.0001 of 1
    rig.osc.setLfoSources (nullptr, nullptr, &vibrato);
    EXPECT_FALSE (rig.osc.usesExactPath (rig.inputs)); // vibrato linked but at depth 0
    // A non-zero second argument gives the linked vibrato depth, which moves the pitch even with
    // the bend at 1.
    rig.osc.setBend (1.0, 0.3);
    EXPECT_TRUE (rig.osc.usesExactPath (rig.inputs));
    rig.osc.setBend (1.0, 0.0);
    const double row = 1.0;
    // Merely linking an overall pitch row selects the exact path, whatever its value.
    rig.inputs.overallPitch = &row;
    EXPECT_TRUE (rig.osc.usesExactPath (rig.inputs));
}

TEST (SplineOscillator, NewPointsAreTakenAtTheNextGeneration)
{
    SplineRig rig;
    setPoint (rig.points[0], 0.0, 0.25, SplinePoint::kKindStop);
    setPoint (rig.points[1], 1.0, 0.25, SplinePoint::kKindLinear);
    rig.publish (false);
    rig.startNote (57);
    // Increment 8 gives cycles of exactly 512 samples, so 2048 samples draw four cycles and index
    // 100 lies inside the flat level.
    rig.render (2048, 8.0); // cycles of exactly 512 samples
    EXPECT_EQ (rig.osc.getCycle()[100], 0.25);

    // edited in place but not published: the oscillator keeps its copy
    rig.points[0].y = rig.points[1].y = 0.75;
    rig.render (2048, 8.0);
    EXPECT_EQ (rig.osc.getCycle()[100], 0.25);

    rig.publish (false);
    rig.render (2048, 8.0);
    EXPECT_EQ (rig.osc.getCycle()[100], 0.75);
}

// Point modulation is applied once per drawn cycle. With an increment of 8
// every cycle is exactly 512 samples, drawn at samples 0, 512, 1024, ...
struct ModulationRig : SplineRig
{
    // With kIncrement 8, 4096 / 8 = 512, so both constants describe the same cycle.
    static constexpr int kCycle = 512;
    static constexpr double kIncrement = 8.0;
    static constexpr double kBase = 0.5, kDepth = 0.25;

    // point 1 of a three-point linear spline carries the group
    explicit ModulationRig (int axis, int mode, int wave, double speed, double depth = kDepth)
    {
        setPoint (points[0], 0.0, 0.0, SplinePoint::kKindStop);
        setPoint (points[1], kBase, kBase, SplinePoint::kKindLinear);
        setPoint (points[2], 1.0, 0.0, SplinePoint::kKindLinear);
        // Group fields in order: axis (1 moves x, 2 moves y), depth, speed, wave and speed mode.
        points[1].group[0] = { axis, depth, speed, wave, mode };
        // The modulated bit is set so the oscillator applies point modulation to its working copy.
        publish (true);
        startNote (40);
    }

    // the first cycle, then each further cycle; returns the modulated coordinate after each
    std::vector<double> coordinates (int cycles, bool vertical, int cycleLength = kCycle)
    {
        std::vector<double> values;
        std::vector<double> scratch ((std::size_t) cycleLength, 0.0);
        for (int c = 0; c < cycles; ++c)
        {
            // The first call renders one sample, which draws the first cycle and applies the first
            // modulation step; each later call renders a whole cycle, so exactly one more cycle is
            // drawn.
            const int n = c == 0 ? 1 : cycleLength;
            osc.process (n, scratch.data(), 4096.0 / cycleLength, amplitude(), inputs);
            const auto& p = osc.getWorkingPoints()[1];
            values.push_back (vertical ? p.y : p.x);
        }
        return values;
    }
};

double triangleAt (double ph)
{
    // Starts at 0, peaks at +1 at 0.25, falls to -1 at 0.75 and returns to 0 at 1.
    return ph < 0.25 ? 4.0 * ph : (ph < 0.75 ? 2.0 - 4.0 * ph : 4.0 * ph - 4.0);
}

TEST (SplineOscillator, ModulationWavesAtNoteBeatAndHertzSpeeds)
{
    constexpr double kStep = 0.3; // phase per cycle in every case below: 0.3, 0.6, 0.9, 0.2, 0.5
    // The test treats hertz speeds as squared: the phase step per cycle is speed^2 x 100 x cycle /
    // kDefaultRate, and this solves it for a step of 0.3.
    const double hzSpeed = std::sqrt (kStep * TimeBase::kDefaultRate / (100.0 * ModulationRig::kCycle));
    struct Speed
    {
        int mode;
        double speed;
    };
    // Note speed is the step itself; beat speed scales by 32 x cycle / samples per beat, and with
    // 16384 samples per beat that factor is exactly 1, so 0.3 again.
    const Speed speeds[] = { { 0, kStep }, { 1, kStep * 16384.0 / (32.0 * ModulationRig::kCycle) }, { 8, hzSpeed } };

    struct WaveCase
    {
        int wave;
        double (*shape) (double ph);
    };
    const WaveCase waves[] = {
        { 0, [] (double ph) { return std::sin (2.0 * kPi * ph); } },
        { 1, [] (double ph) { return triangleAt (ph); } },
        { 2, [] (double ph) { return 2.0 * (1.0 - ph) - 1.0; } },
        { 3, [] (double ph) { return 2.0 * ph - 1.0; } },
        { 4, [] (double ph) { return ph >= 0.5 ? -1.0 : 1.0; } },
    };

    for (const auto& s : speeds)
        for (const auto& w : waves)
            for (int axis : { 1, 2 })
            {
                // moving a point sideways changes how many samples the segments
                // round to, and the next cycle asks for the difference; beat and
                // hertz speeds scale with that cycle length, note speeds do not
                if (axis == 1 && s.mode != 0)
                    continue;
                ModulationRig rig (axis, s.mode, w.wave, s.speed);
                rig.osc.setSamplesPerBeat (16384);
                const auto values = rig.coordinates (5, axis == 2);
                double ph = 0.0;
                for (std::size_t c = 0; c < values.size(); ++c)
                {
                    ph += kStep;
                    // Only a phase beyond 1 wraps: 0.3, 0.6, 0.9, then 1.2 becomes 0.2, then 0.5.
                    if (ph > 1.0)
                        ph -= 1.0;
                    EXPECT_NEAR (values[c], ModulationRig::kBase + ModulationRig::kDepth * w.shape (ph), 1e-9)
                        << "mode " << s.mode << " wave " << w.wave << " axis " << axis << " cycle " << c;
                }
            }
}

TEST (SplineOscillator, FastSpeedsKeepOnlyTheFractionOfTheirStep)
{
    // at 1 Hz speed units and 2048-sample cycles the phase moves 4.64 turns per cycle
    constexpr int kLongCycle = 2048;
    // At a speed of 1 the squared speed is 1, so the step is 100 x 2048 / kDefaultRate turns per
    // cycle.
    const double step = 100.0 * kLongCycle / TimeBase::kDefaultRate;
    ModulationRig rig (2, 8, 2, 1.0); // a saw: it shows a phase that runs on past 1
    const auto values = rig.coordinates (6, true, kLongCycle);
    for (std::size_t c = 0; c < values.size(); ++c)
    {
        const double turns = step * (double) (c + 1);
        // Only the fraction of the accumulated turns counts: the falling saw shows any phase left
        // past 1.
        const double ph = turns - std::floor (turns);
        EXPECT_NEAR (values[c], ModulationRig::kBase + ModulationRig::kDepth * (1.0 - 2.0 * ph), 1e-9) << c;
    }
}

TEST (SplineOscillator, ModulationFromEnvelopesAndLfos)
{
    const double amp = 0.75, filter = 0.25;
    const std::vector<double> ampEnvelope (64, amp), filterEnvelope (32, filter);
    FixedLfo lfo1, lfo2;
    lfo1.fill (0.0);
    lfo2.fill (0.0);
    for (int i = 0; i < lfo1.getCapacity(); ++i)
    {
        lfo1.set (i, std::sin (0.01 * i));
        lfo2.set (i, std::cos (0.02 * i));
    }
    const double B = ModulationRig::kBase, A = ModulationRig::kDepth;
    constexpr int kOffset = 37; // the voice block starts here inside the host block

    struct Case
    {
        int mode;
        double expected;
    };
    // Envelope modes map 0..1 to -1..+1 around the base, and modes 6 and 7 invert that: amp 0.75
    // gives +0.5 x 2A in mode 4 and -0.5 x 2A in mode 6.
    const Case cases[] = {
        { 2, std::sin (0.01 * kOffset) * A + B }, // master LFOs are read from the host block position
        { 3, std::cos (0.02 * kOffset) * A + B },
        { 4, 2.0 * A * (amp - 0.5) + B },
        { 5, 2.0 * A * (filter - 0.5) + B },
        { 6, 2.0 * A * (0.5 - amp) + B },
        { 7, 2.0 * A * (0.5 - filter) + B },
    };
    for (const auto& c : cases)
    {
        // Sine wave at speed 0; these modes take their value from the source rather than the wave,
        // as the expected values show.
        ModulationRig rig (2, c.mode, 0, 0.0);
        rig.osc.setLfoSources (&lfo1, &lfo2, nullptr);
        rig.inputs.ampEnvelope = ampEnvelope.data();
        rig.inputs.filterEnvelope = filterEnvelope.data();
        rig.inputs.masterOffset = kOffset;
        EXPECT_NEAR (rig.coordinates (1, true)[0], c.expected, 1e-12) << "mode " << c.mode;
    }

    // a voice's own one-shot LFO is read from the voice block's start
    lfo1.oneShot = 1;
    ModulationRig rig (2, 2, 0, 0.0);
    rig.osc.setLfoSources (&lfo1, &lfo2, nullptr);
    rig.inputs.masterOffset = kOffset;
    EXPECT_NEAR (rig.coordinates (1, true)[0], B, 1e-12);
}

TEST (SplineOscillator, HalfSpeedFlipsTheCoordinateEveryCycle)
{
    for (int axis : { 1, 2 })
        for (int wave : { 0, 4, 7 })
        {
            // Speed 0.5 in note mode: the test expects every wave, sine included, to alternate
            // between base + depth and base - depth, starting positive.
            ModulationRig rig (axis, 0, wave, 0.5);
            const auto values = rig.coordinates (6, axis == 2);
            for (std::size_t c = 0; c < values.size(); ++c)
            {
                const double sign = c % 2 == 0 ? 1.0 : -1.0;
                EXPECT_NEAR (values[c], ModulationRig::kBase + sign * ModulationRig::kDepth, 1e-12)
                    << "axis " << axis << " wave " << wave << " cycle " << c;
            }
        }
}

TEST (SplineOscillator, ModulatedLevelsStayWithinTwoPositionsDoNot)
{
    // a depth of 3 around 0.5 swings to 3.5 and -2.5
    ModulationRig vertical (2, 0, 4, 0.3, 3.0);
    // The square at depth 3 gives base ± 3 = 3.5 or -2.5; heights are expected clamped to ±2.
    for (double y : vertical.coordinates (8, true))
        EXPECT_TRUE (y == 2.0 || y == -2.0) << y;

    ModulationRig horizontal (1, 0, 4, 0.3, 3.0);
    for (double x : horizontal.coordinates (8, false))
        EXPECT_TRUE (x == 3.5 || x == -2.5) << x;
}

TEST (SplineOscillator, SpeedZeroDriftsByPointIndex)
{
    ModulationRig rig (2, 0, 2, 0.0);
    const auto values = rig.coordinates (4, true);
    // At speed 0 the phase drifts 0.00002 per sample times the point index: 512 x 0.00002 x 1 =
    // 0.01024 per cycle.
    const double perCycle = ModulationRig::kCycle * 0.00002 * 1; // point 1
    for (std::size_t c = 0; c < values.size(); ++c)
    {
        const double ph = perCycle * (double) (c + 1);
        EXPECT_NEAR (values[c], ModulationRig::kBase + ModulationRig::kDepth * (1.0 - 2.0 * ph), 1e-12);
    }
}

TEST (SplineOscillator, ShapeWavesReadTheCycleAndTheCapturedTable)
{
    // captured table: a ramp, so the read index shows
    ModulationRig captured (2, 0, 6, 0.3);
    for (int k = 0; k < SplineOscillator::kCapturedTableSize; ++k)
        captured.captured[(std::size_t) k] = k / 4096.0;
    const auto c = captured.coordinates (3, true);
    // The read index is the phase times 4096, truncated: 0.3 gives 1228, 0.6 gives 2457.
    EXPECT_NEAR (c[0], 0.5 + 0.25 * (int) (4096 * 0.3) / 4096.0, 1e-12);
    EXPECT_NEAR (c[1], 0.5 + 0.25 * (int) (4096 * 0.6) / 4096.0, 1e-12);

    // this oscillator's shape: the cycle drawn before, at the phase's position
    ModulationRig own (2, 0, 5, 0.3);
    std::vector<double> scratch (ModulationRig::kCycle, 0.0);
    own.osc.process (1, scratch.data(), ModulationRig::kIncrement, own.amplitude(), own.inputs);
    // With no earlier cycle the shape reads as 0, so the point stays at the base.
    EXPECT_EQ (own.osc.getWorkingPoints()[1].y, ModulationRig::kBase); // nothing drawn before the first cycle
    double ph = 0.3;
    for (int cycle = 1; cycle < 5; ++cycle)
    {
        // The cycle is copied before processing because the process call overwrites it with the
        // next drawn cycle.
        const std::vector<double> before (own.osc.getCycle(), own.osc.getCycle() + own.osc.getCycleLength());
        own.osc.process (ModulationRig::kCycle, scratch.data(), ModulationRig::kIncrement, own.amplitude(), own.inputs);
        ph += 0.3;
        if (ph > 1.0)
            ph -= 1.0;
        // Read at the truncated position size x phase in the cycle drawn before the step.
        const double expected = before[(std::size_t) (before.size() * ph)] * ModulationRig::kDepth + ModulationRig::kBase;
        EXPECT_NEAR (own.osc.getWorkingPoints()[1].y, expected, 1e-12) << cycle;
    }
}

TEST (SplineOscillator, RandomWavesStayAroundTheBase)
{
    for (int wave : { 7, 8 })
    {
        ModulationRig rig (2, 0, wave, 0.25);
        const auto values = rig.coordinates (80, true);
        int changes = 0;
        for (std::size_t c = 0; c < values.size(); ++c)
        {
            EXPECT_LE (std::abs (values[c] - ModulationRig::kBase), ModulationRig::kDepth + 1e-12);
            if (c > 0 && values[c] != values[c - 1])
            {
                ++changes;
                if (wave == 7) // sample and hold: a new value only when the phase wraps, every 4th cycle
                {
                    // At a step of 0.25 the phases run 0.25, 0.5, 0.75, 1.0 (not wrapped), then
                    // 0.25 at c = 4, so values change only at c = 4, 8, 12, ...
                    EXPECT_EQ ((c + 1) % 4, 1u) << c;
                }
            }
        }
        EXPECT_GT (changes, 10) << wave;
    }
}

TEST (SplineOscillator, LinearSegmentParksItsFirstControlPoint)
{
    SplineRig rig;
    setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
    setPoint (rig.points[1], 0.6, 0.8, SplinePoint::kKindLinear);
    setPoint (rig.points[2], 1.0, 0.0, SplinePoint::kKindLinear);
    rig.points[1].c1x = 0.3;
    rig.points[1].c1y = 0.2;
    // Both groups move y; the test expects the second group cleared in the working copy once the
    // segment is linear.
    rig.points[1].group[0] = { 2, 0.1, 0.25, 0, 0 };
    rig.points[1].group[1] = { 2, 0.1, 0.25, 0, 0 };
    rig.publish (true);
    rig.startNote (45);
    rig.render (2048, 8.0);
    const auto& p = rig.osc.getWorkingPoints()[1];
    // The first control is parked 0.01 before the point: x is unmodulated here, so 0.59, while y
    // follows the modulated height.
    EXPECT_NEAR (p.c1x, 0.6 - 0.01, 1e-15);
    EXPECT_NEAR (p.c1y, p.y - 0.01, 1e-15);
    EXPECT_EQ (p.group[1].axis, 0);
    EXPECT_EQ (rig.points[1].group[1].axis, 2); // the master keeps it
}

TEST (SplineOscillator, CurvesDrawTheirSamplesAndLevels)
{
    // a quadratic whose control point sits on the straight line plays the line;
    // a cubic with both controls on it too. The cubic's second control point is
    // measured from its first: progress 2/3 sits at c2x = 1/3 + 2/3.
    struct Case
    {
        int kind;
        double c1x, c1y, c2x, c2y;
    };
    const Case cases[] = { { SplinePoint::kKindQuadratic, 0.5, 0.5, 0.0, 0.0 },
                           { SplinePoint::kKindCubic, 1.0 / 3.0, 1.0 / 3.0, 1.0, 2.0 / 3.0 } };
    for (const auto& c : cases)
    {
        SplineRig rig;
        setPoint (rig.points[0], 0.0, 0.0, SplinePoint::kKindStop);
        setPoint (rig.points[1], 1.0, 1.0, c.kind);
        rig.points[1].c1x = c.c1x;
        rig.points[1].c1y = c.c1y;
        rig.points[1].c2x = c.c2x; // measured from the first control point
        rig.points[1].c2y = c.c2y;
        rig.publish (false);
        rig.startNote (40);
        // One sample at increment 8 draws the first cycle of 512 samples, which can then be
        // inspected whole.
        rig.render (1, 8.0);
        ASSERT_EQ (rig.osc.getCycleLength(), 512) << c.kind;
        // the walk emits when its progress reaches each sample width of 1/513
        for (int j = 0; j < 512; ++j)
            ASSERT_NEAR (rig.osc.getCycle()[j], (j + 1) / 513.0, 2.0 / 513.0) << "kind " << c.kind << " sample " << j;

        // and it keeps the note's pitch
        const auto y = rig.render (44100, incrementFor (57));
        EXPECT_NEAR (cents (strongestPartial (tail (y, 11025), kRate), noteHz (57)), 0.0, 1.0) << c.kind;
    }
}

TEST (SplineOscillator, RandomPointsAndSettingsStayFiniteAndBounded)
{
    std::mt19937 rng (20240601);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> anyCode (-3, 120);
    const int blockSizes[] = { 1, 7, 64, 256, 1000 };

    for (int round = 0; round < 60; ++round)
    {
        SplineRig rig;
        // Fills 480 spline parameters from splineFirst; buildSplinePoints turns them into the
        // master points.
        for (int i = param::splineFirst; i < param::splineFirst + 480; ++i)
        {
            // choices land on small codes half of the time, anywhere in 0..100 otherwise;
            // most kinds draw a segment, so that long disordered splines come up often
            const double v = unit (rng);
            rig.parameters[i] = unit (rng) < 0.5 ? std::round (v * 12.0) / 100.0 : v;
            if ((i - param::splineFirst) % param::splineBlockSize == 7 && unit (rng) < 0.7)
                rig.parameters[i] = (1.0 + std::floor (3.0 * unit (rng))) / 100.0;
        }
        buildSplinePoints (rig.parameters.get(), rig.points.data());
        for (auto& p : rig.points)
            if (unit (rng) < 0.1)
                p.kind = anyCode (rng);
        rig.publish (true);

        FixedLfo lfo1, lfo2, vibrato;
        for (int i = 0; i < lfo1.getCapacity(); ++i)
        {
            lfo1.set (i, 2.0 * unit (rng) - 1.0);
            lfo2.set (i, 2.0 * unit (rng) - 1.0);
            vibrato.set (i, 2.0 * unit (rng) - 1.0);
        }
        lfo2.oneShot = 1;
        rig.osc.setLfoSources (&lfo1, &lfo2, &vibrato);
        // Samples per beat may be 0, which beat-speed modulation must survive.
        rig.osc.setSamplesPerBeat ((int) (unit (rng) * 50000.0));

        std::vector<double> ampEnvelope (128), filterEnvelope (64), pitchRow (128), levelRow (128);
        for (auto& v : ampEnvelope)
            v = unit (rng);
        for (auto& v : filterEnvelope)
            v = unit (rng);
        for (auto& v : pitchRow)
            v = 3.0 * unit (rng);
        double levelMax = 0.0;
        for (auto& v : levelRow)
            levelMax = std::max (levelMax, v = 2.0 * unit (rng));

        // The product of two uniform values leans towards 0, so low notes with long cycles come up
        // more often.
        const int note = (int) (unit (rng) * unit (rng) * 116.0); // low notes have the longest cycles
        // The level starts at 0.06 or more, above the 0.05 the loop requires, so each round
        // renders until the oscillator switches itself off.
        rig.parameters[param::osc4Level] = 0.06 + 0.94 * unit (rng);
        rig.parameters[param::osc4NoteShift] = unit (rng);
        rig.parameters[param::osc4FineTune] = unit (rng);
        const bool rows = unit (rng) < 0.5;
        rig.startNote (note, rows);
        rig.osc.setGlide (unit (rng) < 0.3, 0.25 + 3.0 * unit (rng), 0.0001);
        rig.osc.setBend (unit (rng) < 0.5 ? 1.0 : 0.5 + 1.5 * unit (rng), unit (rng) < 0.5 ? 0.0 : unit (rng));
        rig.inputs.pitch = rows ? pitchRow.data() : nullptr;
        rig.inputs.overallPitch = rows && unit (rng) < 0.5 ? pitchRow.data() : nullptr;
        rig.inputs.level = unit (rng) < 0.5 ? levelRow.data() : nullptr;
        rig.inputs.ampEnvelope = ampEnvelope.data();
        rig.inputs.filterEnvelope = filterEnvelope.data();

        const double increment = incrementFor (note) * (0.97 + 0.06 * unit (rng));
        // Output may exceed the amplitude by up to 2.5 times, scaled by the largest level-row
        // value when that row is linked.
        const double bound = 2.5 * rig.amplitude() * (rig.inputs.level != nullptr ? levelMax : 1.0) + 1e-9;
        std::vector<double> out (1000);
        for (int block = 0; block < 200 && rig.parameters[param::osc4Level] > 0.05; ++block)
        {
            const int n = blockSizes[(std::size_t) (unit (rng) * 5.0)];
            // Keeps masterOffset + n within the LFO buffers; n never exceeds 1000, so each block
            // fits in out.
            rig.inputs.masterOffset = (int) (unit (rng) * std::max (0, lfo1.getCapacity() - n));
            std::fill (out.begin(), out.end(), 0.0);
            rig.osc.process (n, out.data(), increment, rig.amplitude(), rig.inputs);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (out[(std::size_t) i])) << "round " << round << " block " << block;
                ASSERT_LE (std::abs (out[(std::size_t) i]), bound) << "round " << round << " block " << block;
            }
            for (const auto& p : rig.osc.getWorkingPoints())
            {
                // Modulated heights are expected clamped to ±2 while x positions only have to stay
                // finite.
                ASSERT_LE (std::abs (p.y), 2.0 + 1e-12);
                ASSERT_TRUE (std::isfinite (p.x));
            }
            ASSERT_LE (rig.osc.getCycleLength(), SplineOscillator::kCycleCapacity);
        }
    }
}
} // namespace

// On the exact path the bend handed over by the voice is smoothed again at
// every 8th sample: s = 0.0159 x target + 0.9841 x s, so after k updates
// s = 1 + (B - 1)(1 - 0.9841^k).
TEST (SplineOscillator, ExactPathSmoothsTheBendAtEveryEighthSample)
{
    SplineRig rig;
    makeSaw (rig);
    rig.startNote (57);
    const double B = std::pow (2.0, 5.0 / 12.0);
    rig.osc.setBend (B, 0.0);
    int updates = 0;
    for (int n : { 256, 100, 7, 64 })
    {
        // The block size equals n, so each call is a single process call starting a fresh block.
        rig.render (n, incrementFor (57), n);
        // Updates fall at samples 0, 8, 16, ... of each block, so a block of n samples gives
        // ceil(n / 8): 256, 100, 7 and 64 give 32, 45, 46 and 54 in total.
        updates += (n + 7) / 8;
        EXPECT_NEAR (rig.osc.getSmoothedBend(), 1.0 + (B - 1.0) * (1.0 - std::pow (0.9841, updates)), 1e-12) << updates;
    }
}
