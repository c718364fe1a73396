// Sound sheets: what a line means, checked against the engine's decoding
// rules as the controls document them (stage lengths, LFO rates, note shifts,
// choices as option / 100, where spline and matrix cells live).
#include "SoundSheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using solvane::bank::parseSheet;
using solvane::bank::Sheet;

namespace
{
const std::string kHead = "name = Test\ncategory = pads\ncomments = a test sheet\n";

// A parse failure fails the test but still returns whatever values were read. When an index
// repeats, the later value wins in the map.
std::map<int, float> valuesOf (const std::string& body)
{
    Sheet sheet;
    std::string error;
    EXPECT_TRUE (parseSheet ("t.txt", kHead + body, sheet, error)) << error;
    std::map<int, float> v;
    for (const auto& [index, value] : sheet.values)
        v[index] = value;
    return v;
}

// Returns -1 when the index is absent, so comparisons fail instead of at() throwing.
float valueOf (const std::string& line, int index)
{
    const auto v = valuesOf (line + "\n");
    EXPECT_EQ (v.count (index), 1u) << line;
    return v.count (index) ? v.at (index) : -1.0f;
}

// Stage length in seconds for a knob value: 1 / ((1 - v^0.03) k + 0.2).
double stageSeconds (float v, double k) { return 1.0 / ((1.0 - std::pow ((double) v, 0.03)) * k + 0.2); }
} // namespace

// Checks that leading spaces are trimmed, whole-line and trailing remarks are dropped, and name
// and comments keep their '#'.
TEST (SoundSheet, DescriptionFields)
{
    Sheet sheet;
    std::string error;
    ASSERT_TRUE (parseSheet ("t.txt",
                             "# a remark\n  name = Warm #1\ncategory = drums # remark\ncomments = Play C3 # and more\n"
                             "cutoff = 0.25 # remark\n",
                             sheet, error))
        << error;
    EXPECT_EQ (sheet.name, "Warm #1") << "names keep their '#'";
    EXPECT_EQ (sheet.categories, 8);
    EXPECT_EQ (sheet.comments, "Play C3 # and more") << "comments keep their '#'";
    ASSERT_EQ (sheet.values.size(), 1u);
    // cutoff is index 1.
    EXPECT_EQ (sheet.values[0].first, 1);
    EXPECT_FLOAT_EQ (sheet.values[0].second, 0.25f);
}

TEST (SoundSheet, UnitsBecomeTheKnobValuesThatGiveThem)
{
    // Envelope stages: attack k = 300, decay and release k = 150; a knob at
    // 0.9 gives 0.87 s (attack) and 1.49 s (release).
    EXPECT_NEAR (valueOf ("ampRelease = 1.49 s", 8), 0.9f, 0.01f);
    // At v = 0.9, v^0.03 is about 0.99684. Then 0.00316 x 300 + 0.2 = 1.147, which gives 0.87 s;
    // with k = 150, 0.673 gives 1.49 s.
    EXPECT_NEAR (valueOf ("ampAttack = 0.87 s", 5), 0.9f, 0.01f);
    EXPECT_NEAR (stageSeconds (valueOf ("filterDecay = 250 ms", 10), 150.0), 0.25, 0.001);
    EXPECT_NEAR (stageSeconds (valueOf ("filterAttack = 40 ms", 9), 300.0), 0.04, 0.0005);
    // A knob at 1 gives 1 / 0.2 = 5 s, the longest stage, so 9 s is refused.
    EXPECT_NEAR (valueOf ("ampRelease = 5 s", 8), 1.0f, 1.0e-6f);
    // A knob at 0 gives 1 / 300.2, about 3.3 ms, for an attack.
    EXPECT_EQ (valueOf ("ampAttack = 1 ms", 5), 0.0f) << "shorter than the shortest stage: the knob's minimum";

    // LFO rate 30 v^3 + 0.05 Hz: 0.5 gives 3.8 Hz.
    EXPECT_NEAR (valueOf ("lfo1Rate = 3.8 Hz", 64), 0.5f, 0.001f);
    // The rate at 0 is 0.05 Hz and at 1 is 30.05 Hz, so 40 Hz is refused.
    EXPECT_NEAR (valueOf ("lfo2Rate = 0.05 Hz", 53), 0.0f, 1.0e-6f);

    // Note shift floor(48 v) - 24 semitones.
    for (int st : { -24, -12, -1, 0, 7, 12, 24 })
    {
        // Positive shifts are written with a '+'. For example, +7 needs floor(48 v) = 31.
        const std::string text = (st > 0 ? "+" : "") + std::to_string (st) + " st";
        EXPECT_EQ ((int) std::floor (48.0 * valueOf ("osc2NoteShift = " + text, 25)) - 24, st) << text;
        EXPECT_EQ ((int) std::floor (48.0 * valueOf ("osc4NoteShift = " + text, 81)) - 24, st) << text;
    }
    // Octave of oscillator 3: floor(4 v + 0.5) = 0..4 for -2..+2 octaves.
    for (int oct = -2; oct <= 2; ++oct)
        EXPECT_EQ ((int) std::floor (4.0 * valueOf ("osc3Octave = " + std::to_string (oct) + " oct", 63) + 0.5), oct + 2);
}

TEST (SoundSheet, ChoicesAndIndexedCells)
{
    struct Case
    {
        const char* line;
        int index;
        float value;
    };
    // A choice's value is its option number / 100. For example, monophonic 0.02 is option 2.
    const Case cases[] = {
        { "notesMode = monophonic", 37, 0.02f },
        { "notesMode = polyphonic", 37, 0.0f },
        { "filterType = bandpass", 38, 0.04f },
        { "osc3Shape = ohSnap", 61, 0.04f },
        { "lfo1Shape = square", 70, 0.04f },
        { "lfo2Shape = revSaw", 58, 0.01f },
        { "lfo1Sync = sync", 56, 0.01f },
        { "unison = 4voices", 773, 0.02f },
        { "reverbType = mix2", 86, 0.01f },
        { "par 1769 = 0.25", 1769, 0.25f },
        { "cutoff = 0", 1, 0.0f },
        { "resonance = 1", 2, 1.0f },
        // The amount of source s on destination d is at 570 + 20 s + d.
        { "mod.lfo2.cutoff = 0.5", 570 + 20 + 13, 0.5f },
        { "mod.velocity.decimate = 0.25", 570 + 80 + 15, 0.25f },
        { "mod.lfo1.volume = 1", 570, 1.0f },
    };
    // Sources count from 0: lfo1 = 0, lfo2 = 1, velocity = 4. So the velocity-to-decimate amount
    // is at 570 + 80 + 15 = 665.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (valueOf (c.line, c.index), c.value) << c.line;

    // Spline point k in the block at 90 + 30 k: x, y at +1, +2, controls at
    // +3..+6, kind at +7; groups of five from +8, +13, +18.
    const auto v = valuesOf ("spline.3 = 0.25 0.8 cubic\nspline.3.c2 = 0.1 0.2\nspline.4 = 1 0.5 end\n"
                             "spline.2.mod1 = vertical 0.3 hz 0.1 sampleGlide\n");
    // spline.3 starts at 90 + 90 = 180 and spline.4 at 210. mod1 is the second group, at +13 in
    // point 2's block, so groups count from 0 and mod3 is refused.
    const int p3 = 90 + 90, p4 = 90 + 120, g = 90 + 60 + 13;
    EXPECT_FLOAT_EQ (v.at (p3 + 1), 0.25f);
    EXPECT_FLOAT_EQ (v.at (p3 + 2), 0.8f);
    // Point kinds are stored as option / 100, like other choices: cubic 0.03, end 0.10.
    EXPECT_FLOAT_EQ (v.at (p3 + 7), 0.03f);
    // Control c2 fills the second pair of the control slots, +5 and +6.
    EXPECT_FLOAT_EQ (v.at (p3 + 5), 0.1f);
    EXPECT_FLOAT_EQ (v.at (p3 + 6), 0.2f);
    EXPECT_FLOAT_EQ (v.at (p4 + 7), 0.10f);
    EXPECT_FLOAT_EQ (v.at (g), 0.02f);
    EXPECT_FLOAT_EQ (v.at (g + 1), 0.3f);
    EXPECT_FLOAT_EQ (v.at (g + 2), 0.08f);
    EXPECT_FLOAT_EQ (v.at (g + 3), 0.1f);
    EXPECT_FLOAT_EQ (v.at (g + 4), 0.08f);
}

TEST (SoundSheet, CaptureSplitsTheValues)
{
    Sheet sheet;
    std::string error;
    // The capture line is not a value: one value comes before it and three in all.
    ASSERT_TRUE (parseSheet ("t.txt", kHead + "cutoff = 0.2\ncapture = 48 0.5\nosc1Level = 0\nosc3Level = 0.7\n", sheet, error)) << error;
    EXPECT_TRUE (sheet.capture);
    EXPECT_EQ (sheet.captureNote, 48);
    EXPECT_DOUBLE_EQ (sheet.captureSeconds, 0.5);
    EXPECT_EQ (sheet.valuesBeforeCapture, 1u);
    EXPECT_EQ (sheet.values.size(), 3u);
}

// Each error must start with the file and the sheet line that failed. A missing name or category
// has no single line, so that error names only the file.
TEST (SoundSheet, BadLinesAreRefusedWithTheirPlace)
{
    struct Case
    {
        std::string text;
        std::string where;
    };
    const Case cases[] = {
        { kHead + "cutoff = 0.5\ncutof = 0.5\n", "t.txt:5:" },
        { kHead + "cutoff = 1.2\n", "t.txt:4:" },
        { kHead + "cutoff = -0.1\n", "t.txt:4:" },
        { kHead + "cutoff = nan\n", "t.txt:4:" },
        { kHead + "cutoff 0.5\n", "t.txt:4:" },
        { kHead + "ampRelease = 9 s\n", "t.txt:4:" },
        { kHead + "cutoff = 2 s\n", "t.txt:4:" },
        { kHead + "lfo1Rate = 40 Hz\n", "t.txt:4:" },
        { kHead + "osc2NoteShift = 3.5 st\n", "t.txt:4:" },
        { kHead + "osc2NoteShift = 25 st\n", "t.txt:4:" },
        { kHead + "notesMode = mono\n", "t.txt:4:" },
        { kHead + "spline.16 = 0 0 linear\n", "t.txt:4:" },
        { kHead + "spline.1 = 0 0 wiggly\n", "t.txt:4:" },
        { kHead + "spline.1.mod3 = vertical 0.3 hz 0.1 sine\n", "t.txt:4:" },
        { kHead + "mod.lfo3.cutoff = 0.5\n", "t.txt:4:" },
        { kHead + "par 1770 = 0.5\n", "t.txt:4:" },
        { kHead + "capture = 48 0.5\ncapture = 50 0.5\n", "t.txt:5:" },
        { "name = A name longer than twenty-four\ncategory = bass\ncomments = x\n", "t.txt:1:" },
        { "name = X\ncategory = strings\ncomments = x\n", "t.txt:2:" },
        { "name = X\ncategory = bass\ncomments = " + std::string (128, 'c') + "\n", "t.txt:3:" },
        { "name = X\ncomments = no category\n", "t.txt: every sheet" },
        { "category = bass\ncomments = no name\n", "t.txt: every sheet" },
    };
    for (const auto& c : cases)
    {
        Sheet sheet;
        std::string error;
        EXPECT_FALSE (parseSheet ("t.txt", c.text, sheet, error)) << c.text;
        // rfind from position 0 returns 0 only when error starts with the expected place.
        EXPECT_EQ (error.rfind (c.where, 0), 0u) << c.text << " gave: " << error;
    }
}
