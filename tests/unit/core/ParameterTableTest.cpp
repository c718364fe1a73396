/*
 * Checks ParameterTable rows against fixed expectations: every default, host names and display
 * texts, kinds, step counts, short and long option labels, and page texts. It also checks which
 * derived setting each envelope parameter moves. hostTextOf and hostNameOf go through a Solvane
 * engine, and the remaining tests call ParameterTable's static functions directly. Option labels
 * come as '|'-separated strings, compared whole in one test and split in the last. The last test
 * also makes sure that every row with labels appears in its list.
 */
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "core/Solvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace solvane;

// Every expectation here is typed from the parameter list of the product, not
// read back from the table: a wrong row makes one of them fail.
namespace
{
std::string hostTextOf (Solvane& e, int index, float value)
{
    e.setParameter (index, value);
    char text[128] = {};
    e.getParameterDisplay (index, text);
    return text;
}

std::string hostNameOf (Solvane& e, int index)
{
    // Prefilled with 'x' so an empty result shows the call wrote a terminator, as it must for -1
    // and 1770.
    char text[128] = { 'x', 0 };
    e.getParameterName (index, text);
    return text;
}
} // namespace

TEST (ParameterTable, EveryDefaultFromTheParameterList)
{
    // Everything not listed starts at 0.
    std::map<int, float> nonZero = {
        { 1, 0.5f },
        { 2, 0.5f },
        { 3, 0.25f },
        { 4, 0.1f },
        { 5, 0.01f },
        { 6, 0.5f },
        { 7, 0.5f },
        { 8, 0.5f },
        { 9, 0.1f },
        { 10, 0.5f },
        { 11, 0.5f },
        { 12, 0.5f },
        { 13, 0.25f },
        { 14, 0.5f },
        { 17, 0.25f },
        { 18, 0.65f },
        { 19, 0.4f },
        { 20, 0.5f },
        { 23, 0.25f },
        { 24, 0.65f },
        { 25, 0.5f },
        { 26, 0.5f },
        { 28, 0.5f },
        { 29, 0.05f },
        { 31, 0.5f },
        { 32, 0.5f },
        { 33, 0.5f },
        { 34, 0.5f },
        { 36, 0.25f },
        { 44, 0.1f },
        { 45, 0.5f },
        { 46, 0.5f },
        { 47, 0.5f },
        { 48, 0.5f },
        { 63, 0.5f },
        { 64, 0.5f },
        { 68, 0.5f },
        { 69, 0.5f },
        { 71, 0.11f },
        { 72, 0.5f },
        { 73, 0.5f },
        { 74, 0.5f },
        { 75, 0.5f },
        { 76, 0.5f },
        { 77, 0.5f },
        { 78, 0.5f },
        { 79, 0.5f },
        { 81, 0.5f },
        { 82, 0.5f },
        { 86, 0.01f },
        { 771, 0.0103f },
        { 772, 0.5f },
        { 774, 0.3f },
    };
    // Every spline point's "present" flag (offset 0 of its block of 30): the
    // rebuild forces it to 1, so 1 is what the program holds from the start.
    for (int k = 0; k < 16; ++k)
        nonZero[90 + 30 * k] = 1.0f;
    // Indices missing from the map must default to exactly 0.
    for (int i = 0; i < kNumParameters; ++i)
    {
        const auto it = nonZero.find (i);
        ASSERT_EQ (ParameterTable::defaultValue (i), it != nonZero.end() ? it->second : 0.0f) << "parameter " << i;
    }
    // What a host resetting a parameter gets is the same single-precision value.
    EXPECT_EQ (ParameterTable::liveDefault (param::glide), 0.10000000149011612);
    // Both indices just outside the table read 0, not a neighbouring row.
    EXPECT_EQ (ParameterTable::defaultValue (-1), 0.0f);
    EXPECT_EQ (ParameterTable::defaultValue (kNumParameters), 0.0f);
}

TEST (ParameterTable, HostNamesAcrossTheTable)
{
    Solvane e;
    struct Case
    {
        int index;
        const char* name;
    };
    const Case table[] = { { 3, "cut. env" }, { 13, "Freq 1" }, { 21, "nrOf osc" }, { 26, "osc 2 de" }, { 36, "Oscillos" }, { 44, "voice sa" }, { 49, "filter e" }, { 51, "osc morph mode" }, { 53, "lfo 2 ra" }, { 55, "lfo 2 de" }, { 56, "par 56" }, { 63, "par 63" }, { 64, "lfo 1 ra" }, { 85, "overdriv" }, { 86, "par 86" }, { 90, "par 90" }, { 570, "par 570" }, { 771, "par 771" }, { 773, "par 773" }, { -1, "" }, { 1770, "" } };
    for (const auto& c : table)
        EXPECT_EQ (hostNameOf (e, c.index), c.name) << "parameter " << c.index;
}

TEST (ParameterTable, HostTextsAcrossKinds)
{
    Solvane e;
    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    // The cut keeps 8 characters, so 10.5 on the cutoff reads "10.50000", while noiseVolume keeps
    // all nine, "10.500000". Oscillator 2's shift is 48x - 24 truncated: 0.25 gives -12, 0.74
    // gives 11.52, shown as 11. Quarters: 0.02 × 4 gives 0. filterEffect 2.0 shows 2, so that text
    // is not clamped to 1.
    const Case table[] = {
        // Continuous: "%f" of the float, cut to 8 characters up to index 48 only.
        { param::cutoff, 0.25f, "0.250000" },
        { param::cutoff, 10.5f, "10.50000" },
        { param::velocityToVolume, 12.25f, "12.25000" },
        { param::noiseVolume, 10.5f, "10.500000" },
        { 1500, 0.75f, "0.750000" },
        // Oscillator 2's transposition in semitones; oscillator 4's is a plain number for the host.
        { param::osc2NoteShift, 0.25f, "-12" },
        { param::osc2NoteShift, 0.74f, "11" },
        { param::osc4NoteShift, 0.25f, "0.250000" },
        // Scope mode and notes mode in quarters, the decimator mode as a whole number.
        { param::oscilloscopeMode, 0.5f, "2" },
        { param::notesMode, 0.02f, "0" },
        { param::notesMode, 0.5f, "2" },
        { param::filterEffect, 0.03f, "0" },
        { param::filterEffect, 2.0f, "2" },
        // Choices and toggles without a text of their own.
        { param::reverbType, 0.01f, "0.010000" },
        { param::lfo2Sync, 1.0f, "1.000000" },
    };
    for (const auto& c : table)
        EXPECT_EQ (hostTextOf (e, c.index, c.value), c.text) << "parameter " << c.index << " at " << c.value;

    char text[128] = { 'x', 0 };
    // Past the last index the display is empty, overwriting the prefilled 'x'.
    e.getParameterDisplay (kNumParameters, text);
    EXPECT_STREQ (text, "");
}

TEST (ParameterTable, KindsStepsAndOptionLabels)
{
    struct Case
    {
        int index;
        ParameterKind kind;
        int steps;
        const char* options;
        const char* longOptions;
    };
    const char* lfoShapes = "sine|rev saw|saw|triangle|square|OH SNAP!";
    // A choice has as many steps as labels. Stepped continuous rows have no labels: 49 steps for
    // -24..24 semitones, 5 for the octave. The spline choice rows also have 0 steps and no labels.
    const Case table[] = {
        { param::cutoff, ParameterKind::continuous, 0, nullptr, nullptr },
        { param::osc1Count, ParameterKind::continuous, 10, nullptr, nullptr },
        { param::osc2NoteShift, ParameterKind::continuous, 49, nullptr, nullptr },
        { param::osc4NoteShift, ParameterKind::continuous, 49, nullptr, nullptr },
        { param::osc3Octave, ParameterKind::continuous, 5, nullptr, nullptr },
        { param::notesMode, ParameterKind::choice, 3, "polyphonic|retrig|monophonic", "polyphonic|retrigger|monophonic" },
        { param::filterEffect, ParameterKind::choice, 4, "dec 1|dec 2|dec 3|dec 4", "decimate 1|decimate 2|decimate 3|decimate 4" },
        { param::oscMorphMode, ParameterKind::toggle, 2, "morph|switch", "morph|switch" },
        { param::lfo2Sync, ParameterKind::toggle, 2, "free|sync", "free|tempo sync" },
        { param::lfo1Sync, ParameterKind::toggle, 2, "free|sync", "free|sync" },
        { param::lfo1OneShot, ParameterKind::choice, 2, "loop|one shot", "loop|one shot" },
        { param::lfo2Shape, ParameterKind::choice, 6, lfoShapes, lfoShapes },
        { param::osc3Shape, ParameterKind::choice, 5, "sine|triangle|saw|square|OH SNAP!", "sine|triangle|saw|square|OH SNAP!" },
        { param::pitchBendRange, ParameterKind::choice, 24, "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24",
          "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24" },
        { param::saturationType, ParameterKind::choice, 6, "cl.1|cl.2|tube1|tube2|comp|D.Tube",
          "classic 1|classic 2|tube 1|tube 2|compressor|VaruZ Tube" },
        { param::reverbType, ParameterKind::choice, 2, "mix 1|mix 2", "reverb type 1|reverb type 2" },
        { param::unison, ParameterKind::choice, 3, "1 unison|2 unison|4 unison", "1 voice|2 unison voices|4 unison voices" },
        // A spline point's segment kind and its modulation axis, mode and wave are choices; depth and speed are not.
        { param::splineFirst + 30 * 3 + 7, ParameterKind::choice, 0, nullptr, nullptr },
        { param::splineFirst + 30 * 3 + 13, ParameterKind::choice, 0, nullptr, nullptr },
        { param::splineFirst + 30 * 3 + 14, ParameterKind::continuous, 0, nullptr, nullptr },
        { param::splineFirst + 30 * 15 + 22, ParameterKind::choice, 0, nullptr, nullptr },
        { param::splineFirst + 30 * 15 + 21, ParameterKind::continuous, 0, nullptr, nullptr },
        { param::modMatrixFirst + 45, ParameterKind::continuous, 0, nullptr, nullptr },
        { 1769, ParameterKind::continuous, 0, nullptr, nullptr },
    };
    // Maps nullptr to "(none)" so the checks compare text rather than pointers and a failure
    // prints readably.
    auto text = [] (const char* s) { return std::string (s != nullptr ? s : "(none)"); };
    for (const auto& c : table)
    {
        const auto& row = ParameterTable::row (c.index);
        EXPECT_EQ (row.kind, c.kind) << "parameter " << c.index;
        EXPECT_EQ (row.steps, c.steps) << "parameter " << c.index;
        EXPECT_EQ (text (ParameterTable::optionLabels (c.index)), text (c.options)) << "parameter " << c.index;
        EXPECT_EQ (text (ParameterTable::longOptionLabels (c.index)), text (c.longOptions)) << "parameter " << c.index;
    }
}

TEST (ParameterTable, PageTextsOfTheRowsThatHaveTheirOwn)
{
    // A zeroed parameter array; only the synced-rate text below reads another row from it.
    ParameterValue params[kNumParameters];
    struct Case
    {
        int index;
        double x;
        const char* text;
    };
    // Oscillator 2's shift 0.55 gives 48 × 0.55 - 24 = 2.4, shown as 2 up; rows without a text of
    // their own print three decimals.
    const Case table[] = {
        { param::osc4NoteShift, 0.0, "24 note(s) down" },
        { param::osc2NoteShift, 0.55, "2 note(s) up" },
        { param::osc4FineTune, 0.5, "center" },
        { param::osc2Count, 0.5, "5 oscillator(s)" },
        { param::eqHigh, 0.0, "cut 1" },
        { param::hiddenRate, 0.5, "25.000 Hz" },
        { param::overdrive, 0.5, "0.500" },
        { param::lfo2Sync, 0.01, "0.010" },
        { 1200, 0.25, "0.250" },
    };
    for (const auto& c : table)
    {
        char text[128] = {};
        ParameterTable::pageText (c.index, c.x, params, 120.0, text, sizeof text);
        EXPECT_STREQ (text, c.text) << "parameter " << c.index;
    }
    // A synced rate names the slowest division at least as fast as its free
    // rate (0.5: 3.8 Hz) at the tempo it is given.
    params[param::lfo2Sync] = 0.01;
    // The free rate at 0.5 is 3.8 Hz. At 60 bpm that is 3.8 cycles per beat, so a quarter beat (4
    // per beat) is the first fast enough; at 120 bpm it is 1.9, so a half beat; at 180 bpm it is
    // 1.27, so three quarters (1.33).
    const struct
    {
        double bpm;
        const char* text;
    } tempi[] = { { 60.0, "1/4 beat" }, { 120.0, "1/2 beat" }, { 180.0, "3/4 beat" } };
    for (const auto& t : tempi)
    {
        char text[128] = {};
        ParameterTable::pageText (param::lfo2Rate, 0.5, params, t.bpm, text, sizeof text);
        EXPECT_STREQ (text, t.text) << t.bpm;
    }
    // A short buffer gets a cut, terminated text.
    char small[6] = { 'x', 'x', 'x', 'x', 'x', 'x' };
    // A 6-byte buffer holds five characters and the terminator.
    ParameterTable::pageText (param::panning, 0.0, params, 120.0, small, sizeof small);
    EXPECT_STREQ (small, "100% ");
}

TEST (ParameterTable, EachEnvelopeCoefficientFollowsItsOwnParameter)
{
    struct Case
    {
        int index;
        // A pointer to member lets one loop read any of the six coefficients.
        Relaxed<double> DerivedSettings::*field;
    };
    const Case table[] = { { param::ampAttack, &DerivedSettings::ampAttackCoefficient },
                           { param::ampDecay, &DerivedSettings::ampDecayCoefficient },
                           { param::ampRelease, &DerivedSettings::ampReleaseCoefficient },
                           { param::filterAttack, &DerivedSettings::filterAttackCoefficient },
                           { param::filterDecay, &DerivedSettings::filterDecayCoefficient },
                           { param::filterRelease, &DerivedSettings::filterReleaseCoefficient } };
    for (const auto& c : table)
    {
        // A fresh engine for each case, so the snapshot below holds the defaults.
        Solvane e;
        auto& d = e.getDerivedSettings();
        std::map<int, double> before;
        for (const auto& other : table)
            before[other.index] = (d.*other.field).get();
        e.setParameter (c.index, 0.2f);
        // setParameter takes a float, so the expectation raises the widened 0.2f, not 0.2, to
        // 0.03.
        EXPECT_DOUBLE_EQ ((d.*c.field).get(), std::pow ((double) 0.2f, 0.03)) << "parameter " << c.index;
        for (const auto& other : table)
        {
            if (other.index == c.index)
                continue;
            EXPECT_EQ ((d.*other.field).get(), before[other.index]) << c.index << " moved " << other.index;
        }
    }
}

TEST (ParameterTable, EnvelopeCurvesFollowTheirShapeParameters)
{
    // Attack shape s gives the exponent 1 - 0.7 s for both envelopes; sustain shapes shape no curve.
    struct Case
    {
        int index;
        bool amp;
    };
    for (const auto c : { Case { param::ampAttackShape, true }, Case { param::filterAttackShape, false } })
    {
        Solvane e;
        auto& d = e.getDerivedSettings();
        e.setParameter (c.index, 1.0f);
        const auto& changed = c.amp ? d.ampExponents : d.filterExponents;
        const auto& untouched = c.amp ? d.filterExponents : d.ampExponents;
        EXPECT_DOUBLE_EQ (changed.attack.get(), 0.3) << c.index;
        // 0.65 fits the same formula at s = 0.5.
        EXPECT_DOUBLE_EQ (untouched.attack.get(), 0.65) << c.index;
    }
    Solvane e;
    const double decay = e.getDerivedSettings().ampExponents.decay.get();
    // The decay shape is written straight into the array. A recompute is the only way for it to
    // reach the exponents, so they show which setter triggers one.
    e.getParameters()[param::ampDecayShape] = 1.0; // changed behind the engine's back
    e.setParameter (param::ampSustainShape, 0.9f);
    EXPECT_EQ (e.getDerivedSettings().ampExponents.decay.get(), decay) << "the sustain shape recomputed the curves";
    e.setParameter (param::ampReleaseShape, 0.5f);
    EXPECT_NE (e.getDerivedSettings().ampExponents.decay.get(), decay) << "the release shape did not";
}

// Every choice the host and the page can show, with its short labels (on the
// selector) and long labels (in the value display), typed from the option
// lists of the parameter table's description. No choice may be missing from
// this list.
TEST (ParameterTable, EveryChoiceShowsItsShortAndLongOptionLabels)
{
    using Labels = std::vector<std::string>;
    struct Choice
    {
        int index;
        Labels shortLabels, longLabels;
    };
    const Labels lfoShapes = { "sine", "rev saw", "saw", "triangle", "square", "OH SNAP!" };
    const Labels loopOrOneShot = { "loop", "one shot" };
    Labels bendRanges;
    for (int k = 1; k <= 24; ++k)
        bendRanges.push_back (std::to_string (k));
    const std::vector<Choice> choices = {
        { 37, { "polyphonic", "retrig", "monophonic" }, { "polyphonic", "retrigger", "monophonic" } },
        { 38,
          { "lowpass", "ladder lowp.", "highpass", "2*ladder lowp", "bandpass" },
          { "lowpass 12db", "moog ladder lowpass 24db", "highpass 12db", "double ladder lowpass 24db", "bandpass" } },
        { 49, { "dec 1", "dec 2", "dec 3", "dec 4" }, { "decimate 1", "decimate 2", "decimate 3", "decimate 4" } },
        { 51, { "morph", "switch" }, { "morph", "switch" } },
        { 52, loopOrOneShot, loopOrOneShot },
        { 54, { "free", "sync" }, { "free", "tempo sync" } },
        { 56, { "free", "sync" }, { "free", "sync" } },
        { 57, loopOrOneShot, loopOrOneShot },
        { 58, lfoShapes, lfoShapes },
        { 61, { "sine", "triangle", "saw", "square", "OH SNAP!" }, { "sine", "triangle", "saw", "square", "OH SNAP!" } },
        { 70, lfoShapes, lfoShapes },
        { 71, bendRanges, bendRanges },
        { 83,
          { "cl.1", "cl.2", "tube1", "tube2", "comp", "D.Tube" },
          { "classic 1", "classic 2", "tube 1", "tube 2", "compressor", "VaruZ Tube" } },
        { 86, { "mix 1", "mix 2" }, { "reverb type 1", "reverb type 2" } },
        { 773, { "1 unison", "2 unison", "4 unison" }, { "1 voice", "2 unison voices", "4 unison voices" } },
    };
    // nullptr gives an empty list, and the item after the last '|' is always kept, so "a|b" splits
    // into "a" and "b".
    auto split = [] (const char* s) {
        Labels out;
        if (s == nullptr)
            return out;
        std::string item;
        for (const char* c = s; *c != 0; ++c)
        {
            if (*c == '|')
            {
                out.push_back (item);
                item.clear();
            }
            else
                item += *c;
        }
        out.push_back (item);
        return out;
    };

    std::map<int, const Choice*> byIndex;
    for (const auto& c : choices)
        byIndex[c.index] = &c;
    // The reverse check: any index whose row has option labels must appear in the list above.
    for (int i = 0; i < kNumParameters; ++i)
        if (ParameterTable::optionLabels (i) != nullptr)
        {
            EXPECT_EQ (byIndex.count (i), 1u) << "parameter " << i << " has option labels the list above lacks";
        }

    for (const auto& c : choices)
    {
        EXPECT_EQ (split (ParameterTable::optionLabels (c.index)), c.shortLabels) << "parameter " << c.index;
        EXPECT_EQ (split (ParameterTable::longOptionLabels (c.index)), c.longLabels) << "parameter " << c.index;
        // The step count must equal the number of short labels, for example 24 for the bend
        // ranges.
        EXPECT_EQ (ParameterTable::row (c.index).steps, (int) c.shortLabels.size()) << "parameter " << c.index;
    }
}
