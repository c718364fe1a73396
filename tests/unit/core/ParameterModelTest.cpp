/*
 * Checks the Solvane engine's parameter model against fixed values: the live ParameterValue array
 * and program 0's float array start from the ParameterTable defaults, and host names and display
 * texts follow fixed rules. The tests also cover what setParameter recomputes alongside the live
 * value: envelope coefficients, note shift, modes, oscillator 3's octave ratio, the master LFO
 * fields and tempo-synced rates. nameOf and displayOf wrap the char-buffer host calls, and
 * displayOf sets the value first so the text reflects it. The remaining tests cover program
 * switching, out-of-range indices, the program name limit, and derived values computed from input
 * outside [0, 1].
 */
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "core/Solvane.h"
#include "engine/TempoDivisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace solvane;

namespace
{
std::string nameOf (Solvane& e, int index)
{
    // Zero-filled so the result is terminated even if the call writes nothing.
    char text[128] = {};
    e.getParameterName (index, text);
    return text;
}

std::string displayOf (Solvane& e, int index, float value)
{
    e.setParameter (index, value);
    char text[128] = {};
    e.getParameterDisplay (index, text);
    return text;
}
} // namespace

TEST (ParameterModel, FreshEngineHoldsTheDefaultTable)
{
    Solvane e;
    struct Case
    {
        int index;
        float value;
    };
    // Each pair is checked twice: against the live double array and against program 0's float
    // array.
    const Case table[] = { { 0, 0.0f }, { 1, 0.5f }, { 3, 0.25f }, { 4, 0.1f }, { 5, 0.01f }, { 19, 0.4f }, { 29, 0.05f }, { 36, 0.25f }, { 44, 0.1f }, { 63, 0.5f }, { 64, 0.5f }, { 68, 0.5f }, { 71, 0.11f }, { 72, 0.5f }, { 79, 0.5f }, { 80, 0.0f }, { 81, 0.5f }, { 86, 0.01f }, { 87, 0.0f }, { 570, 0.0f }, { 772, 0.5f }, { 773, 0.0f }, { 774, 0.3f }, { 1769, 0.0f } };
    for (auto& c : table)
    {
        // The cast widens the float exactly, so this also checks that no rounding happened on the
        // way into the live array.
        EXPECT_EQ (e.getParameters()[c.index].get(), (double) c.value) << "index " << c.index;
        EXPECT_EQ (e.getCurrentProgram().parameters[c.index], c.value) << "index " << c.index;
    }
    // Single-precision constants reach the live array unrounded.
    EXPECT_EQ (e.getParameters()[param::glide].get(), 0.10000000149011612);
    // formatVersion is checked here on its own and skipped by the loop below, which compares every
    // other index with the table default.
    EXPECT_EQ (e.getParameters()[param::formatVersion].get(), (double) 0.0103f);
    for (int i = 0; i < kNumParameters; ++i)
    {
        if (i != param::formatVersion)
        {
            ASSERT_EQ (e.getParameters()[i].get(), (double) ParameterTable::defaultValue (i)) << i;
        }
    }
    // Ratio 1 and 0 semitones are what osc3Octave at 0.5 gives in the octave test below.
    EXPECT_EQ (e.octaveRatio.get(), 1.0);
    EXPECT_EQ (e.octaveSemitones.get(), 0.0);
}

TEST (ParameterModel, HostNamesAreCutToEightCharactersExceptIndex51)
{
    Solvane e;
    struct Case
    {
        int index;
        const char* name;
    };
    // Names are cut to eight characters, as in "amp atta", except index 51, which keeps "osc morph
    // mode"; unnamed indices such as 54, 86 and 1000 read "par" and the index.
    const Case table[] = { { 5, "amp atta" }, { 51, "osc morph mode" }, { 1000, "par 1000" }, { 54, "par 54" }, { 1769, "par 1769" }, { 0, "decimate" }, { 4, "Glide" }, { 36, "Oscillos" }, { 52, "lfo 2 de" }, { 55, "lfo 2 de" }, { 85, "overdriv" }, { 86, "par 86" } };
    for (auto& c : table)
        EXPECT_EQ (nameOf (e, c.index), c.name) << "index " << c.index;
}

TEST (ParameterModel, DisplayTexts)
{
    Solvane e;
    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    // Index 25 maps 0..1 onto -24..24 semitones; 36 and 37 show quarters truncated (0.99 × 4 =
    // 3.96 gives "3"); 49 shows a whole number (0.7 gives "0"); the rest print the float with
    // "%f".
    const Case table[] = { { 25, 0.0f, "-24" }, { 25, 1.0f, "24" }, { 25, 0.5f, "0" }, { 1, 0.5f, "0.500000" }, { 36, 0.25f, "1" }, { 37, 0.99f, "3" }, { 49, 0.7f, "0" }, { 49, 1.0f, "1" }, { 48, 1.0f, "1.000000" }, { 60, 0.123f, "0.123000" }, { 772, 0.5f, "0.500000" } };
    for (auto& c : table)
        EXPECT_EQ (displayOf (e, c.index, c.value), c.text) << "index " << c.index;
}

TEST (ParameterModel, DerivedValuesFollowTheirParameters)
{
    Solvane e;
    auto& d = e.getDerivedSettings();
    // The values fit a coefficient of x^0.03: 0 gives 0, 1 gives 1, and 0.5 gives 0.5^0.03.
    e.setParameter (param::ampDecay, 0.0f);
    EXPECT_EQ (d.ampDecayCoefficient.get(), 0.0);
    e.setParameter (param::ampDecay, 1.0f);
    EXPECT_EQ (d.ampDecayCoefficient.get(), 1.0);
    e.setParameter (param::filterRelease, 0.5f);
    EXPECT_DOUBLE_EQ (d.filterReleaseCoefficient.get(), std::pow (0.5, 0.03));

    e.setParameter (param::osc2NoteShift, 0.0f);
    EXPECT_EQ (d.noteShift.get(), -24);
    e.setParameter (param::osc2NoteShift, 1.0f);
    EXPECT_EQ (d.noteShift.get(), 24);
    // filterType 0.03 gives 3 and oscilloscopeMode 0.75 gives 3, so the first scales by 100 and
    // the second by 4.
    e.setParameter (param::notesMode, 0.02f);
    EXPECT_EQ (d.notesMode.get(), kMonophonic);
    e.setParameter (param::filterType, 0.03f);
    EXPECT_EQ (d.filterType.get(), 3);
    e.setParameter (param::oscilloscopeMode, 0.75f);
    EXPECT_EQ (d.oscilloscopeMode.get(), 3);
}

TEST (ParameterModel, OscillatorThreeOctave)
{
    Solvane e;
    struct Case
    {
        float value;
        double ratio;
        double semitones;
    };
    // The pairs fit k = 4x rounded and a ratio of 2^(k - 2): 0.3 gives k = 1, a ratio of 0.5 and
    // -12 semitones; 1.0 gives k = 4, a ratio of 4 and +24.
    const Case table[] = { { 0.0f, 0.25, -24 }, { 0.3f, 0.5, -12 }, { 0.5f, 1.0, 0 }, { 0.75f, 2.0, 12 }, { 1.0f, 4.0, 24 } };
    for (auto& c : table)
    {
        e.setParameter (param::osc3Octave, c.value);
        EXPECT_EQ (e.octaveRatio.get(), c.ratio) << c.value;
        EXPECT_EQ (e.octaveSemitones.get(), c.semitones) << c.value;
    }
    // k = 5 leaves both fields as they were.
    e.setParameter (param::osc3Octave, 0.3f);
    // 1.2 × 4 = 4.8 rounds to k = 5, outside 0..4, so the values from 0.3 remain.
    e.setParameter (param::osc3Octave, 1.2f);
    EXPECT_EQ (e.octaveRatio.get(), 0.5);
    EXPECT_EQ (e.octaveSemitones.get(), -12.0);
}

TEST (ParameterModel, MasterLfoFields)
{
    Solvane e;
    auto& lfo1 = e.getMasterLfo1();
    auto& lfo2 = e.getMasterLfo2();
    EXPECT_EQ (lfo1.identifier, 1);
    EXPECT_EQ (lfo2.identifier, 2);

    // The offsets fit x times a 4096-step cycle, wrapped, so 1.0 wraps to 0, 0.25 gives 1024 and
    // 0.5 gives 2048.
    e.setParameter (param::lfo1Offset, 1.0f);
    EXPECT_EQ (lfo1.phaseOffset.get(), 0.0);
    e.setParameter (param::lfo1Offset, 0.25f);
    EXPECT_EQ (lfo1.phaseOffset.get(), 1024.0);
    e.setParameter (param::lfo2Offset, 0.5f);
    EXPECT_EQ (lfo2.phaseOffset.get(), 2048.0);

    struct RateCase
    {
        float value;
        double hz;
    };
    // The rate is 0.05 + 30 x³ Hz: 0.5 gives 0.05 + 3.75 = 3.8 Hz.
    for (auto c : { RateCase { 0.0f, 0.05 }, RateCase { 0.5f, 3.8 }, RateCase { 1.0f, 30.05 } })
    {
        e.setParameter (param::lfo1Rate, c.value);
        EXPECT_NEAR (lfo1.rate.get(), c.hz, 1e-9);
        e.setParameter (param::lfo2Rate, c.value);
        EXPECT_NEAR (lfo2.rate.get(), c.hz, 1e-9);
    }

    // Shape is the value times 100: 0.04 gives 4 and 0.05 gives 5.
    e.setParameter (param::lfo1Shape, 0.04f);
    EXPECT_EQ (lfo1.shape.get(), 4);
    e.setParameter (param::lfo2Shape, 0.05f);
    EXPECT_EQ (lfo2.shape.get(), 5);

    // Turning sync off drops a pending resync.
    e.setParameter (param::lfo2Sync, 1.0f);
    // A positive countdown stands for a pending resync; turning sync off must reset it to -1.
    lfo2.syncCountdown = 500;
    e.setParameter (param::lfo2Sync, 0.0f);
    EXPECT_EQ (lfo2.syncCountdown.get(), -1);
}

TEST (ParameterModel, TempoSyncedRatePicksTheFirstDivisionAtLeastAsFast)
{
    Solvane e;
    auto& lfo1 = e.getMasterLfo1();
    e.setParameter (param::lfo1Sync, 1.0f);
    // x = 0.4 is a free rate of 1.97 Hz: at 120 bpm the first division at least
    // that fast is "1/1", one cycle per beat, 2 Hz.
    e.setParameter (param::lfo1Rate, 0.4f);
    // 0.05 + 30 × 0.4³ = 1.97 Hz, so the synced rate becomes 2 Hz.
    EXPECT_NEAR (lfo1.rate.get(), 2.0, 1e-9);
    EXPECT_STREQ (TempoDivisions::lookup (2.0).label, "1/1");
    // 2.1 Hz goes to the next shorter cycle, "3/4" of a beat: 8/3 Hz.
    EXPECT_STREQ (TempoDivisions::lookup (2.1).label, "3/4");
    // Inverts the rate curve so that the free rate is 2.1 Hz; 2 Hz divided by 3/4 gives 8/3 Hz.
    const float x2 = (float) std::cbrt ((2.1 - 0.05) / 30.0);
    e.setParameter (param::lfo1Rate, x2);
    EXPECT_NEAR (lfo1.rate.get(), 8.0 / 3.0, 1e-9);
    // Faster than every division: the fastest one.
    EXPECT_STREQ (TempoDivisions::lookup (1000.0).label, "3/256");
}

TEST (ParameterModel, TempoDivisionsAreSortedSlowestFirst)
{
    // The table runs from the longest cycle to the shortest, from "64/1" to "3/256".
    const auto* t = TempoDivisions::table();
    const char* first[] = { "64/1", "48/1", "128/3", "32/1" };
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ (t[i].label, first[i]);
    EXPECT_STREQ (t[TempoDivisions::kCount - 3].label, "1/48");
    EXPECT_STREQ (t[TempoDivisions::kCount - 2].label, "1/64");
    EXPECT_STREQ (t[TempoDivisions::kCount - 1].label, "3/256");
    int threeHalves = -1, sixQuarters = -1;
    for (int i = 0; i < TempoDivisions::kCount; ++i)
    {
        if (std::string (t[i].label) == "3/2") threeHalves = i;
        if (std::string (t[i].label) == "6/4") sixQuarters = i;
    }
    // "3/2" and "6/4" are equally long, so the sort must be stable.
    EXPECT_EQ (sixQuarters, threeHalves + 1) << "equal lengths keep the order they were added in";
}

TEST (ParameterModel, ProgramOtherThanZeroChangesNothing)
{
    Solvane e;
    e.setParameter (param::cutoff, 0.9f);
    e.getCurrentProgram().parameters[param::cutoff] = 0.2f;
    // Only program 0 exists; setProgram(1) leaves the live 0.9 in place, while setProgram(0)
    // copies program 0's 0.2 into the live array.
    e.setProgram (1);
    EXPECT_EQ (e.getParameters()[param::cutoff].get(), (double) 0.9f);
    e.setProgram (0);
    EXPECT_EQ (e.getParameters()[param::cutoff].get(), (double) 0.2f);
}

TEST (ParameterModel, OutOfRangeIndicesAreIgnored)
{
    Solvane e;
    // Both indices just outside 0..kNumParameters-1 are ignored, and reading past the end returns
    // 0.
    e.setParameter (-1, 0.5f);
    e.setParameter (kNumParameters, 0.5f);
    EXPECT_EQ (e.getParameter (kNumParameters), 0.0f);
    // Prefilled with 'x', so the empty result shows the call wrote a terminator for index 5000.
    char text[128] = { 'x' };
    e.getParameterName (5000, text);
    EXPECT_STREQ (text, "");
}

TEST (ParameterModel, ProgramNameIsCutAt24Characters)
{
    Solvane e;
    e.setProgramName ("a name that is much longer than twenty-four characters");
    char text[64] = {};
    e.getProgramName (text);
    // The first 24 characters are kept.
    EXPECT_EQ (std::string (text), "a name that is much long");
    // With a second argument of 0 the indexed call succeeds, and with 1 it fails.
    EXPECT_TRUE (e.getProgramNameIndexed (0, 0, text));
    EXPECT_FALSE (e.getProgramNameIndexed (0, 1, text));
}

TEST (ParameterModel, DerivedValuesComeFromTheValueInRange)
{
    // Hosts may send values outside [0, 1]; the live value keeps them until the
    // next block clamps it, but nothing derived may leave its range.
    Solvane e;
    auto& d = e.getDerivedSettings();
    // -0.2 derives a coefficient of 0, as 0 does, while the live value keeps -0.2.
    e.setParameter (param::ampDecay, -0.2f);
    EXPECT_EQ (d.ampDecayCoefficient.get(), 0.0);
    EXPECT_EQ (e.getParameters()[param::ampDecay].get(), (double) -0.2f);
    // NaN derives 0 as well.
    e.setParameter (param::filterAttack, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (d.filterAttackCoefficient.get(), 0.0);
    // 1.7 and 7.0 derive what 1.0 would: 24 semitones and filter type 100; offsets of 1.5 and -3
    // stay inside one cycle.
    e.setParameter (param::osc2NoteShift, 1.7f);
    EXPECT_EQ (d.noteShift.get(), 24);
    e.setParameter (param::lfo1Offset, 1.5f);
    EXPECT_LT (e.getMasterLfo1().phaseOffset.get(), Lfo::kCycle);
    e.setParameter (param::lfo2Offset, -3.0f);
    EXPECT_EQ (e.getMasterLfo2().phaseOffset.get(), 0.0);
    e.setParameter (param::filterType, 7.0f);
    EXPECT_EQ (d.filterType.get(), 100);
}
