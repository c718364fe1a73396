/*
 * Tests for the synth page of the plugin editor. They build a processor and its editor, then check
 * each control's placement, step, name and binding to the processor's parameter array, along with
 * the value texts the page produces, the value display's hold and fade timing, keyboard handling
 * and tab order. A shared fixture lets asynchronous bindings settle before any test reads a
 * control. Static row tables hold the expected layout, and several tests walk them. Many tests
 * first paint the value display 31 times, because the opening text blocks value texts for 30 of
 * its paints.
 */
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "engine/TempoDivisions.h"
#include "plugin/PluginProcessor.h"
#include "support/HostPosition.h"
#include "ui/LogoComponent.h"
#include "ui/MultiChoice.h"
#include "ui/Oscilloscope.h"
#include "ui/ParameterShower.h"
#include "ui/SplineComponent.h"
#include "ui/SplineOscillatorEditor.h"
#include "ui/SynthPage.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Owns one processor and the editor built on it. Once constructed, the page is bound and its
// pending notifications are delivered and painted. The editor is given the processor's event bus
// and parameter array, so it must not outlive the processor.
struct PageFixture
{
    PageFixture()
    {
        // The processor comes first because the editor's constructor takes references to it, its
        // bus and its parameters.
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        editor = std::make_unique<ZuviDevi2AudioProcessorEditor> (*processor, processor->getEventBus(), processor->getParameters());
        uitest::snapshot (*editor); // first paint: the page registers for its events
        // Binding sets every control with an asynchronous notification, which
        // each control echoes to the processor; let those pass and be shown.
        testsupport::pump (100);
        // This second paint shows the values that arrived during the pump, so each test starts
        // with controls that already match the parameters.
        uitest::snapshot (*editor);
    }
    ~PageFixture()
    {
        // The editor goes first because it refers to the processor's bus and parameters. Swapping
        // these two lines would leave it with dangling references while it tears down.
        editor.reset();
        processor.reset();
    }
    // The page pointer is dereferenced unchecked, so the editor is expected to always have a synth
    // page.
    SynthPage& page() { return *editor->getSynthPage(); }
    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor;
};

// The layout of the synth page, one row per control.
struct KnobRow
{
    // Index into the processor's parameter array and into the page's knob lookup.
    int parameter;
    const char* label;
    // Knobs are square, so size is both width and height.
    int x, y, size;
    // Expected slider interval. For example, 1.0 / 9 gives ten positions, 0 to 9/9, and 1.0 / 48
    // gives 49.
    double step;
    // Whether the knob draws its arc from the middle, as for bipolar values such as panning.
    bool centre;
};
// The knob's expected name is its index followed by its label, with no separator. For example, the
// first row gives "2resonance" and the fourth gives just "0".
const KnobRow kKnobRows[] = {
    { 2, "resonance", 297, 207, 37, 0.001, false },
    { 85, "overdrive", 297, 262, 37, 0.001, false },
    { 1, "cutoff", 354, 220, 75, 0.001, false },
    { 0, "", 448, 207, 37, 0.001, false },
    { 3, "mod", 515, 230, 50, 0.001, false },
    { 39, "key follow", 448, 262, 37, 0.001, false },
    { 18, "shape", 30, 28, 50, 0.001, false },
    { 14, "volume", 30, 92, 50, 0.001, false },
    { 16, "amount", 121, 53, 37, 0.001, false },
    { 17, "speed", 121, 100, 37, 0.001, false },
    { 15, "voices", 196, 53, 37, 1.0 / 9, false },
    { 13, "detune", 196, 100, 37, 0.001, false },
    { 24, "shape", 290, 28, 50, 0.001, false },
    { 20, "volume", 290, 92, 50, 0.001, false },
    { 22, "amount", 381, 53, 37, 0.001, false },
    { 23, "speed", 381, 100, 37, 0.001, false },
    { 21, "voices", 456, 53, 37, 1.0 / 9, false },
    { 19, "detune", 456, 100, 37, 0.001, false },
    { 25, "detune", 531, 53, 37, 1.0 / 48, true },
    { 26, "finetune", 531, 100, 37, 0.001, true },
    { 5, "attack", 33, 255, 50, 0.001, false },
    { 6, "decay", 84, 255, 50, 0.001, false },
    { 7, "sustain", 135, 255, 50, 0.001, false },
    { 8, "release", 186, 255, 50, 0.001, false },
    { 9, "attack", 588, 255, 50, 0.001, false },
    { 10, "decay", 639, 255, 50, 0.001, false },
    { 11, "sustain", 690, 255, 50, 0.001, false },
    { 12, "release", 741, 255, 50, 0.001, false },
    { 27, "mix", 540, 378, 50, 0.001, false },
    { 69, "fdback", 590, 378, 50, 0.001, false },
    { 28, "time", 640, 378, 50, 0.001, false },
    { 29, "stereo", 690, 378, 50, 0.001, false },
    { 68, "color", 740, 378, 50, 0.001, false },
    { 30, "mix", 543, 505, 50, 0.001, false },
    { 31, "size", 594, 505, 50, 0.001, false },
    { 32, "color", 645, 505, 50, 0.001, false },
    { 33, "volume", 775, 520, 37, 0.001, false },
    { 34, "panning", 775, 470, 37, 0.001, true },
    { 35, "", 730, 470, 37, 0.001, false },
    { 4, "glide", 730, 520, 37, 0.001, false },
    { 40, "mix", 33, 378, 50, 0.001, false },
    { 41, "mod", 84, 378, 50, 0.001, false },
    { 42, "rate", 135, 378, 50, 0.001, false },
    { 43, "time", 186, 378, 50, 0.001, false },
    { 64, "rate", 47, 577, 50, 0.001, false },
    { 67, "lfo1->2", 104, 581, 37, 0.001, false },
    { 53, "rate", 148, 577, 50, 0.001, false },
    { 80, "volume", 625, 92, 50, 0.001, false },
    { 81, "detune", 710, 53, 37, 1.0 / 48, true },
    { 82, "finetune", 710, 100, 37, 0.001, true },
};

// Placement of a non-knob control. The rectangle is its exact component bounds.
struct BoxRow
{
    int parameter;
    // Expected component name for sliders and curve controls, compared verbatim. Choice selectors
    // derive their names from the index instead, so their rows leave this empty.
    const char* name;
    int x, y, w, h;
};
// Each row is checked for bounds and name only. Interval and centre drawing are spot-checked after
// the loop.
const BoxRow kSliderRows[] = {
    { 62, "kOsc3Volume", 658, 63, 100, 10 },
    { 63, "kOsc3Octave", 658, 80, 100, 10 },
    { 50, "noise", 638, 153, 70, 10 },
    { 44, "v. sat.", 638, 135, 70, 10 },
    { 45, "kEqLow", 735, 585, 80, 10 },
    { 46, "kEqMid", 735, 595, 80, 10 },
    { 47, "kEqHigh", 735, 605, 80, 10 },
    { 48, "velocity 2 vol", 40, 705, 100, 10 },
    { 36, "kOscilloscopeMode", 315, 480, 150, 10 },
    { 59, "offset", 37, 563, 65, 10 },
    { 84, "offset", 135, 563, 65, 10 },
    { 774, "uni. det.", 748, 153, 60, 10 },
};
// Fifteen rows, the same count that the option-label test expects selectors for.
const BoxRow kChoiceRows[] = {
    { 773, "", 724, 135, 83, 10 },
    { 49, "", 439, 244, 53, 10 },
    { 38, "", 350, 320, 90, 10 },
    { 61, "", 658, 46, 80, 10 },
    { 70, "", 37, 507, 65, 10 },
    { 58, "", 135, 507, 65, 10 },
    { 57, "", 37, 522, 65, 10 },
    { 52, "", 135, 522, 65, 10 },
    { 56, "", 37, 537, 65, 10 },
    { 54, "", 135, 537, 65, 10 },
    { 83, "", 725, 507, 45, 10 },
    { 51, "", 25, 80, 55, 10 },
    { 37, "", 735, 655, 75, 10 },
    { 71, "", 735, 635, 50, 10 },
    { 86, "", 546, 556, 40, 10 },
};
// Eight curve controls of 50 by 40 pixels each, in two groups of four side by side at y 213.
const BoxRow kCurveRows[] = {
    { 72, "kAmplitudeAttackShape", 36, 213, 50, 40 },
    { 73, "kAmplitudeDecayShape", 86, 213, 50, 40 },
    { 74, "kAmplitudeSustainShape", 136, 213, 50, 40 },
    { 75, "kAmplitudeReleaseShape", 186, 213, 50, 40 },
    { 76, "kFilterAttackShape", 591, 213, 50, 40 },
    { 77, "kFilterDecayShape", 641, 213, 50, 40 },
    { 78, "kFilterSustainShape", 691, 213, 50, 40 },
    { 79, "kFilterReleaseShape", 741, 213, 50, 40 },
};
} // namespace

// Checks the layout of every knob and that turning it reaches the processor. A failing row prints
// its parameter index.
TEST (SynthPageLayout, EveryKnobSitsWhereTheLayoutPutsItAndEditsItsParameter)
{
    PageFixture f;
    auto* params = f.processor->getParameters();
    for (const auto& r : kKnobRows)
    {
        auto* k = f.page().getKnob (r.parameter);
        ASSERT_NE (k, nullptr) << r.parameter;
        EXPECT_EQ (k->getBounds(), juce::Rectangle<int> (r.x, r.y, r.size, r.size)) << r.parameter;
        EXPECT_NEAR (k->getInterval(), r.step, 1e-12) << r.parameter;
        EXPECT_EQ (k->isDrawnFromCentre(), r.centre) << r.parameter;
        EXPECT_EQ (k->getName(), juce::String (r.parameter) + r.label);
        EXPECT_EQ (f.page().getKnobLabel (r.parameter) != nullptr, juce::String (r.label).isNotEmpty()) << r.parameter;
        // Binding has already copied the parameter into the knob, so the two agree before anything
        // is touched.
        EXPECT_NEAR (k->getValue(), (double) params[r.parameter], 1e-3) << r.parameter;
        // Turning it reaches the parameter.
        k->setValue (0.25, juce::sendNotificationSync);
        EXPECT_NEAR ((double) params[r.parameter], k->getValue(), 1e-6) << r.parameter;
        // The value may snap to the knob's step. With step 1/9, 0.25 becomes 2/9 ≈ 0.222, within
        // the tolerance of 1/18 + 1e-6. With step 1/48 it stays exactly 12/48.
        EXPECT_NEAR ((double) params[r.parameter], 0.25, r.step / 2 + 1e-6) << r.parameter;
    }
    // These two knobs exist in the page's lookup but are hidden, and they are not in the table.
    for (int hidden : { 87, 772 })
    {
        ASSERT_NE (f.page().getKnob (hidden), nullptr);
        EXPECT_FALSE (f.page().getKnob (hidden)->isVisible());
    }
}

// Sliders, choice selectors and curve controls are checked against their tables, plus a few
// individual properties.
TEST (SynthPageLayout, SlidersChoicesAndCurveControls)
{
    PageFixture f;
    for (const auto& r : kSliderRows)
    {
        auto* s = f.page().getSlider (r.parameter);
        ASSERT_NE (s, nullptr) << r.parameter;
        EXPECT_EQ (s->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h)) << r.parameter;
        EXPECT_EQ (s->getName(), juce::String (r.name));
    }
    // An interval of 0.25 leaves this slider five positions: 0, 0.25, 0.5, 0.75 and 1.
    EXPECT_DOUBLE_EQ (f.page().getSlider (63)->getInterval(), 0.25);
    EXPECT_TRUE (f.page().getSlider (45)->isDrawnFromCentre());
    for (const auto& r : kChoiceRows)
    {
        auto* c = f.page().getChoice (r.parameter);
        ASSERT_NE (c, nullptr) << r.parameter;
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h)) << r.parameter;
        // Selectors are named by prefix and index, for example "MultiChoice_38".
        EXPECT_EQ (c->getName(), "MultiChoice_" + juce::String (r.parameter));
    }
    EXPECT_EQ (f.page().getChoice (38)->getLongOptions()[1], "moog ladder lowpass 24db");
    EXPECT_EQ (f.page().getChoice (83)->getShortOptions()[5], "D.Tube");
    // Spot checks of option lists: the second long option, the sixth short option, and a list with
    // 24 entries.
    EXPECT_EQ (f.page().getChoice (71)->getShortOptions().size(), 24);
    for (const auto& r : kCurveRows)
    {
        auto* c = f.page().getCurveControl (r.parameter);
        ASSERT_NE (c, nullptr) << r.parameter;
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h));
        EXPECT_EQ (c->getName(), juce::String (r.name));
    }
    // Curve-control state as configured by the page: one is locked and one ends at level 1.
    EXPECT_TRUE (f.page().getCurveControl (74)->locked);
    EXPECT_FLOAT_EQ (f.page().getCurveControl (75)->endLevel, 1.0f);
}

// Every parameter that has option labels gets a selector showing them, and
// the selector names option k, stored as k / 100 in single precision, by its
// k-th long label.
TEST (SynthPageLayout, EveryChoiceSelectorShowsItsParametersOptions)
{
    // The option-label table drives this test, not kChoiceRows, so a labelled parameter with no
    // selector fails here.
    PageFixture f;
    int selectors = 0;
    for (int i = 0; i < solvane::kNumParameters; ++i)
    {
        // A null result means the parameter has no options and needs no selector.
        const char* shortText = solvane::ParameterTable::optionLabels (i);
        if (shortText == nullptr)
            continue;
        auto* c = f.page().getChoice (i);
        ASSERT_NE (c, nullptr) << "parameter " << i;
        ++selectors;
        // Labels are pipe-separated. Empty tokens are kept, so the lists compare position by
        // position.
        const auto shortLabels = juce::StringArray::fromTokens (shortText, "|", "");
        const auto longLabels = juce::StringArray::fromTokens (solvane::ParameterTable::longOptionLabels (i), "|", "");
        EXPECT_EQ (c->getShortOptions(), shortLabels) << "parameter " << i;
        EXPECT_EQ (c->getLongOptions(), longLabels) << "parameter " << i;
        for (int k = 0; k < longLabels.size(); ++k)
        {
            // The value goes through float first, the precision a parameter holds. For example, k
            // = 3 is set as (float) 0.03, not exactly 0.03, and the selector must still name
            // option 3.
            c->setValue ((double) (float) (0.01 * k));
            EXPECT_EQ (c->getLongText(), longLabels[k]) << "parameter " << i << ", option " << k;
        }
    }
    EXPECT_EQ (selectors, 15);
}

// Each knob index is 570 + 20 × row + destination, and column c shows destination order[c]. For
// example, row 1, column 0 is knob 592 at (250, 637), and destination 1 sits in column 6.
TEST (SynthPageLayout, ModulationMatrixKnobsEditSourceTimesTwentyPlusDestination)
{
    PageFixture f;
    const int order[] = { 2, 0, 3, 4, 5, 6, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 16; ++c)
        {
            auto* k = f.page().getKnob (570 + 20 * r + order[c]);
            ASSERT_NE (k, nullptr);
            // The grid has a 28-pixel column pitch and a 20-pixel row pitch, and each knob is 23
            // pixels square.
            EXPECT_EQ (k->getBounds(), juce::Rectangle<int> (250 + 28 * c, 617 + 20 * r, 23, 23));
        }
}

// Bounds of the page's non-control children and buttons, then what one click of the
// oscillator-view button changes.
TEST (SynthPageLayout, ChildComponentsAndButtons)
{
    PageFixture f;
    auto& p = f.page();
    EXPECT_EQ (p.getOscilloscope()->getBounds(), juce::Rectangle<int> (275, 370, 230, 105));
    EXPECT_EQ (p.getParameterShower()->getBounds(), juce::Rectangle<int> (275, 390, 226, 45));
    EXPECT_EQ (p.getSplineEditor()->getBounds(), juce::Rectangle<int> (30, 25, 575, 130));
    EXPECT_EQ (p.getLogo()->getBounds(), juce::Rectangle<int> (275, 505, 225, 90));
    // The logo's component name holds two lines of text.
    EXPECT_EQ (p.getLogo()->getName(), "tamo audio\nsolvane kv");
    EXPECT_EQ (p.getPresetsButton()->getBounds(), juce::Rectangle<int> (725, 700, 90, 30));
    EXPECT_EQ (p.getOscViewButton()->getBounds(), juce::Rectangle<int> (780, 10, 30, 120));
    EXPECT_EQ (p.getOhSnapButton()->getBounds(), juce::Rectangle<int> (640, 94, 100, 25));
    EXPECT_EQ (p.getOscViewButton()->getButtonText(), "o\ns\nc\n\n4\n");
    p.getOscViewButton()->triggerClick();
    // The pump lets anything the click posted to the message loop run before the checks.
    testsupport::pump (30);
    EXPECT_EQ (p.getOscViewButton()->getButtonText(), "o\ns\nc\n\n1\n-\n3");
    // After the click the spline editor shows and the snap button hides, as the text switches from
    // 4 to 1–3.
    EXPECT_TRUE (p.getSplineEditor()->isVisible());
    EXPECT_FALSE (p.getOhSnapButton()->isVisible());
    // The fixture painted the display only twice, so the opening text's hold still runs and the
    // text is unchanged.
    EXPECT_EQ (p.getParameterShower()->getText(), "solvane kv");
}

// valueText is static and takes the index, a normalised value, a parameter array and a tempo in
// bpm. Here the array is default-constructed apart from the sync flag set later.
TEST (SynthPageValueText, TextsByParameter)
{
    solvane::ParameterValue params[solvane::kNumParameters];
    struct Case
    {
        int index;
        double x;
        const char* text;
    };
    // Some mappings these cases pin down: note shift runs 24 notes down at 0 to 24 up at 1, in
    // steps of 1/48; fine tune 0.75 is half a note up; panning 0.75 is 50% right; 36 maps 0–1 to
    // 1–151 samples per pixel. An index with no text of its own shows three decimals, so 0.1234
    // becomes "0.123".
    const Case cases[] = {
        { 15, 8.0 / 9.0, "9 oscillator(s)" },
        { 15, 1.0, "10 oscillator(s)" },
        { 21, 0.0, "1 oscillator(s)" },
        { 25, 0.5, "same note" },
        { 25, 25.0 / 48.0, "1 note(s) up" },
        { 25, 0.0, "24 note(s) down" },
        { 81, 1.0, "24 note(s) up" },
        { 26, 0.5, "center" },
        { 26, 0.75, "0.50 note up" },
        { 82, 0.25, "0.50 note down" },
        { 28, 0.5, "1x beat" },
        { 28, 0.25, "0.50 x beat" },
        { 34, 0.75, "50% right" },
        { 34, 0.5, "center" },
        { 34, 0.0, "100% left" },
        { 36, 0.0, "1 sample/px" },
        { 36, 1.0, "151 sample/px" },
        { 45, 0.25, "cut 0.5" },
        { 46, 0.5, "+/- 0" },
        { 47, 0.8, "boost 0.6" },
        { 64, 0.5, "3.800 Hz" },
        { 53, 0.0, "0.050 Hz" },
        { 87, 0.1, "1.000 Hz" },
        { 60, 0.2, "OH SNAP!" },
        { 60, 0.0, "0.000" },
        { 1, 0.1234, "0.123" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SynthPage::valueText (c.index, c.x, params, 120.0), juce::String (c.text)) << c.index << " at " << c.x;

    // With sync on, the rate shows as the tempo division for its free rate. 30 × 0.125 + 0.05 is
    // 3.8, the free rate that index 64 shows at 0.5 in the table above. The expected text is built
    // from the lookup rather than written out.
    params[solvane::param::lfo1Sync] = 0.01;
    const auto& d = solvane::TempoDivisions::lookup (30.0 * 0.125 + 0.05);
    EXPECT_EQ (SynthPage::valueText (64, 0.5, params, 120.0), juce::String (d.numerator) + "/" + juce::String (d.denominator) + " beat");
}

// Interactions send texts to the value display: a knob click shows its value text, a selector
// press its long option, and a curve change its three-decimal value.
TEST (SynthPageValueText, ClickingAKnobShowsItsValueAndChoicesShowTheLongText)
{
    PageFixture f;
    auto& p = f.page();
    // The opening text blocks value texts for 30 of the display's paints.
    for (int i = 0; i < 31; ++i)
        uitest::snapshot (*p.getParameterShower());
    auto* pan = p.getKnob (34);
    // No notification is sent, so the parameter is not written and only the click causes the text.
    pan->setValue (0.75, juce::dontSendNotification);
    pan->mouseDown (uitest::mouseEvent (*pan, 18, 18));
    pan->mouseUp (uitest::mouseEvent (*pan, 18, 18));
    testsupport::pump (30);
    EXPECT_EQ (p.getParameterShower()->getText(), "50% right");

    auto* filter = p.getChoice (38);
    // The text is checked right after the press, with no pump, so the selector sends it
    // synchronously.
    filter->mouseDown (uitest::mouseEvent (*filter, 80, 5));
    EXPECT_EQ (p.getParameterShower()->getText(), "moog ladder lowpass 24db");

    auto* curve = p.getCurveControl (73);
    curve->setValue (0.25, juce::sendNotificationSync);
    EXPECT_EQ (p.getParameterShower()->getText(), "0.250");
}

// Two instances whose hosts run at different tempi each show a synced rate at
// their own tempo, whichever host reported last; one whose host never said
// shows it at 120 bpm.
TEST (SynthPageValueText, SyncedRatesShowTheirOwnInstancesTempo)
{
    // lfo 1 rate 0.5 is a free 3.8 Hz; the slowest division at least that fast
    // lasts 1/4 beat at 60 bpm, 1/2 at 120, 3/4 at 180.
    struct Case
    {
        // The bpm the fake play head reports. Zero means no play head is attached, and the text
        // falls back to 120 bpm.
        double bpm; // 0: no play head
        const char* text;
    };
    const Case cases[] = { { 60.0, "1/4 beat" }, { 180.0, "3/4 beat" }, { 0.0, "1/2 beat" } };
    // Three independent processor and editor pairs, checking that no tempo is shared between
    // instances.
    PageFixture pages[3];
    solvane::testing::HostPosition heads[3];
    for (size_t i = 0; i < 3; ++i)
    {
        auto& proc = *pages[i].processor;
        heads[i].bpm = cases[i].bpm;
        proc.setPlayHead (cases[i].bpm > 0.0 ? &heads[i] : nullptr);
        // The rates passed are 44.1 kHz with 256-sample blocks.
        proc.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // One block lets the processor read its play head's tempo, or find none.
        proc.processBlock (buffer, midi);
        // Sync is switched on through the processor, not through a control.
        proc.setParameter (solvane::param::lfo1Sync, 0.01f);
        for (int k = 0; k < 31; ++k)
            uitest::snapshot (*pages[i].page().getParameterShower());
    }
    for (size_t i = 0; i < 3; ++i)
    {
        // All three pages are asked only after every processor has run, so the last report cannot
        // leak into the others.
        pages[i].page().showValueText (solvane::param::lfo1Rate, 0.5);
        EXPECT_EQ (pages[i].page().getParameterShower()->getText(), cases[i].text) << cases[i].bpm;
    }
    // The heads are declared after the pages and so are destroyed first. Detaching them here keeps
    // any processor from holding a pointer to a destroyed head.
    for (auto& f : pages)
        f.processor->setPlayHead (nullptr);
}

// The snap button writes option 4 (stored as 4 / 100) to parameter 61 and announces it. The
// selector catches up only at the editor's next paint.
TEST (SynthPage, OhSnapSelectsTheCapturedShape)
{
    PageFixture f;
    auto& p = f.page();
    for (int i = 0; i < 31; ++i)
        uitest::snapshot (*p.getParameterShower());
    p.getOhSnapButton()->triggerClick();
    testsupport::pump (30);
    // The pump before this check gives the click's effects time to reach the parameter array.
    EXPECT_NEAR ((double) f.processor->getParameters()[61], 0.04, 1e-6);
    EXPECT_EQ (p.getParameterShower()->getText(), "OH SNAP!");
    uitest::snapshot (*f.editor);
    EXPECT_EQ (p.getChoice (61)->getOptionIndex(), 4) << "the selector follows at the next paint";
}

TEST (SynthPage, EventsShowScopeModeAndVersion)
{
    PageFixture f;
    auto& p = f.page();
    for (int i = 0; i < 31; ++i)
        uitest::snapshot (*p.getParameterShower());
    // Presses on the oscilloscope and the logo each show a status text straight away.
    p.getOscilloscope()->mouseDown (uitest::mouseEvent (*p.getOscilloscope(), 5, 5));
    EXPECT_EQ (p.getParameterShower()->getText(), "pause");
    p.getLogo()->mouseDown (uitest::mouseEvent (*p.getLogo(), 5, 5));
    EXPECT_EQ (p.getParameterShower()->getText(), "version 1.3");
}

// Display timing without a page. A long text blocks ordinary texts while it holds. Ordinary texts
// hold for 15 paints. A held text never fades.
TEST (ParameterShower, HoldBlockAndFadeRules)
{
    ParameterShower s ("s", juce::Font (17.0f));
    s.setBounds (0, 0, 226, 45);
    s.showTextLong ("solvane kv");
    // The opening text's hold is still running, so this ordinary text is ignored.
    s.showText ("blocked", false);
    EXPECT_EQ (s.getText(), "solvane kv");
    for (int i = 0; i < 30; ++i)
        uitest::snapshot (s);
    EXPECT_DOUBLE_EQ (s.getBlockFrames(), 0.0);
    EXPECT_DOUBLE_EQ (s.getBackgroundAlpha(), 1.0) << "held for 30 paints";
    // Alphas after 30 paints: the background is still full, and the text has already lost one
    // factor of 0.985.
    EXPECT_DOUBLE_EQ (s.getTextAlpha(), 0.985) << "the text starts fading in the paint that ends the hold";
    uitest::snapshot (s);
    // The paint after the hold is the first to reduce the background, by a factor of 0.95.
    EXPECT_DOUBLE_EQ (s.getBackgroundAlpha(), 0.95);
    EXPECT_DOUBLE_EQ (s.getTextAlpha(), 0.985 * 0.985);

    // Once the block is over, a new text is taken at once and restarts the hold at full
    // background.
    s.showText ("0.500", false);
    EXPECT_EQ (s.getText(), "0.500");
    for (int i = 0; i < 15; ++i)
        uitest::snapshot (s);
    EXPECT_DOUBLE_EQ (s.getBackgroundAlpha(), 1.0);
    uitest::snapshot (s);
    EXPECT_DOUBLE_EQ (s.getBackgroundAlpha(), 0.95);

    // The second argument true keeps both alphas at 1 however many paints pass.
    s.showText ("held", true);
    for (int i = 0; i < 40; ++i)
        uitest::snapshot (s);
    EXPECT_DOUBLE_EQ (s.getBackgroundAlpha(), 1.0);
    EXPECT_DOUBLE_EQ (s.getTextAlpha(), 1.0);
}

// The repaint timer asks the value display before each frame: frames while a
// count runs or a fade is visible, none once the text is gone or held still.
TEST (ParameterShower, WantsFramesUntilFadedOrWhileCounting)
{
    // The repaint timer asks wantsFrame before each frame, so these counts are the frames a text
    // costs.
    ParameterShower s ("s", juce::Font (17.0f));
    s.setBounds (0, 0, 226, 45);
    EXPECT_FALSE (s.wantsFrame()) << "nothing shown yet";
    // Counts paints while the display still wants frames. It stops at 2000 so that a display which
    // never settles fails instead of hanging.
    auto framesUntilQuiet = [&s] {
        int n = 0;
        for (; n < 2000 && s.wantsFrame(); ++n)
            uitest::snapshot (s);
        return n;
    };
    s.showText ("0.500", false);
    // 15 held paints, the last of them the first of the text's fade by 0.985
    // a paint, until its alpha is below one step of 255.
    const double fade = std::ceil (std::log (1.0 / 255.0) / std::log (0.985));
    EXPECT_NEAR (framesUntilQuiet(), 14.0 + fade, 1.0);
    EXPECT_FALSE (s.wantsFrame());

    s.showText ("held", true);
    // A held text wants frames only while its hold counts down, with no fade after it.
    EXPECT_EQ (framesUntilQuiet(), ParameterShower::kShortHoldFrames) << "a held text only counts its hold";

    s.showTextLong ("solvane kv");
    // The long text counts its hold and then fades, so it costs more frames than the hold alone.
    EXPECT_GT (framesUntilQuiet(), ParameterShower::kLongHoldFrames);
}

// Malformed host blocks set error flags on the processor, and the page shows them as status texts
// once the editor paints.
TEST (SynthPage, StatusTextsFromTheBlockPath)
{
    PageFixture f;
    auto& p = f.page();
    for (int i = 0; i < 31; ++i)
        uitest::snapshot (*p.getParameterShower());
    f.processor->setRateAndBufferSizeDetails (44100.0, 64);
    f.processor->prepareToPlay (44100.0, 64);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> mono (1, 64);
    // A one-channel buffer sets the stereo error.
    f.processor->processBlock (mono, midi);
    ASSERT_TRUE (f.processor->hasStereoError());
    uitest::snapshot (*f.editor);
    EXPECT_EQ (p.getParameterShower()->getText(), "Only supports stereo!");

    // Two channels with zero samples set the bad-buffer flag.
    juce::AudioBuffer<float> empty (2, 0);
    f.processor->processBlock (empty, midi);
    ASSERT_TRUE (f.processor->hasBadBuffer());
    uitest::snapshot (*f.editor);
    EXPECT_EQ (p.getParameterShower()->getText(), "Bad data from host!");
}

TEST (SynthPage, OpeningTheEditorTellsTheHostNothingAndATurnTellsItOnce)
{
    // Records every parameter index the processor reports to its listeners, the way a host would
    // see edits.
    struct HostSide : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> changed;
    } host;
    auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
    processor->addListener (&host);
    {
        // The editor is scoped so that it is destroyed before the listener is removed and before
        // the processor.
        ZuviDevi2AudioProcessorEditor editor (*processor, processor->getEventBus(), processor->getParameters());
        uitest::snapshot (editor);
        testsupport::pump (100); // the bound controls report their values
        // Binding the controls on opening must not send any parameter change back to the host.
        EXPECT_TRUE (host.changed.empty()) << host.changed.size() << " notifications on opening";

        auto* cutoff = editor.getSynthPage()->getKnob (1);
        cutoff->setValue (0.8, juce::sendNotificationSync);
        // One synchronous turn reports exactly one change, for index 1, and writes the value.
        EXPECT_EQ (host.changed, std::vector<int> { 1 });
        EXPECT_NEAR ((double) processor->getParameters()[1], 0.8, 1e-6);
    }
    processor->removeListener (&host);
}

// A host restoring a project while the editor is open: the page must show the
// restored sound (knobs, choices, curve controls and the spline points) without
// reporting any of it back to the host as the user's change.
TEST (SynthPage, AHostRestoreWithTheEditorOpenShowsTheRestoredValuesQuietly)
{
    struct HostSide : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> changed;
    } host;

    PageFixture f;
    auto& page = f.page();
    auto* editor = page.getSplineEditor();
    // Default spline points are random, so the test first makes the page write them into the
    // parameters, then works from what it wrote.
    editor->ensureList(); // the page's default points, written into the parameters
    const auto* live = f.processor->getParameters();
    const int kCutoff = 1, kEchoMix = 27, kAmpAttackShape = 72, kFilterType = 38;
    // The spline occupies indices 90 up to 570, 16 blocks of 30, with a point's x at offset 1 of
    // its block. The second point's x is therefore 121 and the third's is 151.
    const int kSecondPointX = 90 + 30 * 1 + 1, kSplineFirst = 90, kSplineEnd = 90 + 16 * 30;
    // The second point moves halfway towards its farther neighbour, which
    // keeps it inside the box and between its neighbours whatever the
    // random default points are (a fixed step could leave [0, 1], and the
    // project would then not restore at all).
    const double firstX = (double) live[kSplineFirst + 1], secondX = (double) live[kSecondPointX];
    const double thirdX = (double) live[kSecondPointX + 30];
    // The point moves into the larger gap. For example, with x values 0.2, 0.3 and 0.6, the right
    // gap (0.3) is larger, so the second point moves to 0.45.
    const double movedX = secondX - firstX > thirdX - secondX ? 0.5 * (firstX + secondX) : 0.5 * (secondX + thirdX);

    // The project's saved sound, made in another instance: the same points with
    // the second one moved, and other values everywhere else.
    juce::MemoryBlock project;
    {
        // A separate instance produces the saved state, so the page under test sees no edits
        // before the restore.
        ZuviDevi2AudioProcessor source;
        // setParameter is deprecated, so its warning is silenced around the calls.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        for (int i = kSplineFirst; i < kSplineEnd; ++i)
            source.setParameter (i, (float) live[i]);
        source.setParameter (kSecondPointX, (float) movedX);
        source.setParameter (kCutoff, 0.125f);
        source.setParameter (kEchoMix, 0.75f);
        source.setParameter (kAmpAttackShape, 0.9f);
        source.setParameter (kFilterType, 0.6f);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        source.getStateInformation (project);
    }
    // Precondition: the cutoff knob does not already show the restored value, so the later check
    // proves the restore reached it.
    ASSERT_NE (page.getKnob (kCutoff)->getValue(), 0.125);

    f.processor->addListener (&host);
    // The listener is attached only now, so any notification it catches comes from the restore.
    f.processor->setStateInformation (project.getData(), (int) project.getSize());
    // The restore writes the parameter array at once. The page's controls update later, when the
    // page next looks.
    ASSERT_NEAR ((double) live[kCutoff], 0.125, 1e-6);
    testsupport::pump (400); // longer than the page's look-out interval

    EXPECT_NEAR (page.getKnob (kCutoff)->getValue(), 0.125, 1e-6);
    EXPECT_NEAR (page.getKnob (kEchoMix)->getValue(), 0.75, 1e-6);
    EXPECT_NEAR (page.getCurveControl (kAmpAttackShape)->getValue(), 0.9, 1e-6);
    // The selector is compared with the restored parameter rather than with 0.6, since the value
    // it holds is whatever the parameter holds.
    EXPECT_NEAR (page.getChoice (kFilterType)->getValue(), (double) live[kFilterType], 1e-9);
    EXPECT_NEAR ((double) live[kSecondPointX], movedX, 1e-6);
    auto* second = editor->pointAt (1);
    ASSERT_NE (second, nullptr);
    // Spline points are stored in pixels: the normalised x times the editor's width.
    EXPECT_NEAR (second->x, movedX * editor->getWidth(), 1e-3);
    EXPECT_TRUE (host.changed.empty()) << host.changed.size() << " notifications echoed to the host";
    f.processor->removeListener (&host);
}

// Keys on the focused control, read back from the parameters: arrows move a
// stepped control by one of its steps and a fine one by a hundredth, page
// keys by a tenth of the range in whole steps, home and end to the ends;
// option selectors step and wrap as their clicks do.
TEST (SynthPageKeyboard, KeysMoveTheFocusedControlInItsSteps)
{
    // Each case sets a start value on one control, sends one key, and reads the result from the
    // parameter array.
    PageFixture f;
    auto& page = f.page();
    auto* params = f.processor->getParameters();
    namespace p = solvane::param;
    using K = juce::KeyPress;
    struct Case
    {
        int parameter;
        double start;
        int key;
        double expected;
    };
    // Worked steps: a fine control moves 0.01 per arrow and 0.1 per page key, clamping at 1 from
    // 0.995. Note shift pages by 48 / 10 = 4.8, rounded to 5 steps of 1/48. Filter type options
    // are k / 100, and left from 0 wraps to 0.04.
    const Case cases[] = {
        { p::cutoff, 0.5, K::upKey, 0.51 },
        { p::cutoff, 0.5, K::leftKey, 0.49 },
        { p::cutoff, 0.5, K::pageUpKey, 0.6 },
        { p::cutoff, 0.5, K::pageDownKey, 0.4 },
        { p::cutoff, 0.995, K::upKey, 1.0 },
        { p::cutoff, 0.5, K::homeKey, 0.0 },
        { p::cutoff, 0.5, K::endKey, 1.0 },
        { p::osc1Count, 3.0 / 9.0, K::rightKey, 4.0 / 9.0 },
        { p::osc1Count, 3.0 / 9.0, K::downKey, 2.0 / 9.0 },
        { p::osc1Count, 3.0 / 9.0, K::pageUpKey, 4.0 / 9.0 }, // a tenth of 9 steps is one
        { p::osc2NoteShift, 0.5, K::upKey, 0.5 + 1.0 / 48.0 },
        { p::osc2NoteShift, 0.5, K::pageDownKey, 0.5 - 5.0 / 48.0 },
        { p::noiseVolume, 0.25, K::upKey, 0.26 },
        { p::ampDecayShape, 0.5, K::endKey, 1.0 },
        { p::filterType, 0.0, K::rightKey, 0.01 },
        { p::filterType, 0.0, K::leftKey, 0.04 }, // wraps to the last of five
        { p::filterType, 0.02, K::homeKey, 0.0 },
        { p::filterType, 0.0, K::endKey, 0.04 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("parameter " + std::to_string (c.parameter) + ", key " + std::to_string (c.key));
        juce::Component* control = nullptr;
        // Selectors take their start value both in the processor and in the control, so the key
        // starts from the same option in both.
        if (auto* choice = page.getChoice (c.parameter))
        {
            JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
            f.processor->setParameter (c.parameter, (float) c.start);
            JUCE_END_IGNORE_WARNINGS_GCC_LIKE
            choice->setValue (c.start);
            control = choice;
        }
        else
        {
            // Each parameter has one control: a knob, a slider or a curve control. Curve controls
            // are used through the Slider interface here.
            auto* slider = page.getKnob (c.parameter) != nullptr     ? (juce::Slider*) page.getKnob (c.parameter)
                           : page.getSlider (c.parameter) != nullptr ? (juce::Slider*) page.getSlider (c.parameter)
                                                                     : (juce::Slider*) page.getCurveControl (c.parameter);
            ASSERT_NE (slider, nullptr);
            // A synchronous set writes the start value to the parameter before the key is sent.
            slider->setValue (c.start, juce::sendNotificationSync);
            control = slider;
        }
        // Without keyboard focus the control would never receive keys in use, so a control that
        // refuses it fails here.
        ASSERT_TRUE (control->getWantsKeyboardFocus());
        EXPECT_TRUE (control->keyPressed (juce::KeyPress (c.key)));
        EXPECT_NEAR ((double) params[c.parameter], c.expected, 1e-6);
    }
    // Other keys are left to the host (a synth's host plays notes from the keyboard).
    EXPECT_FALSE (page.getKnob (p::cutoff)->keyPressed (juce::KeyPress ('a')));
}

// Typing a number sets the value whose text shows the nearest number; escape
// drops what was typed.
TEST (SynthPageKeyboard, TypingANumberSetsTheValueThatShowsIt)
{
    PageFixture f;
    auto& page = f.page();
    auto* params = f.processor->getParameters();
    namespace p = solvane::param;
    // Sends each character as a key carrying its text, then return to commit the typed number.
    auto type = [] (juce::Component& c, const char* keys) {
        for (const char* k = keys; *k != 0; ++k)
            c.keyPressed (juce::KeyPress (*k, {}, (juce::juce_wchar) *k));
        c.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };
    // "%i oscillator(s)" shows 1 + trunc(9v).
    auto& voices = *page.getKnob (p::osc1Count);
    type (voices, "4");
    // The knob shows 1 + trunc(9v), so 4 is reached by any stored value from 3/9 up to just below
    // 4/9.
    EXPECT_EQ (1 + (int) (9.0 * (double) params[p::osc1Count]), 4) << (double) params[p::osc1Count];
    // A control without a text of its own shows its value with three decimals.
    auto& noise = *page.getSlider (p::noiseVolume);
    type (noise, "0.25");
    EXPECT_NEAR ((double) params[p::noiseVolume], 0.25, 1e-6);

    // Every shift of both tunable oscillators' note-shift knobs, typed with its
    // sign, shows and plays that many notes (positions k / 48 arrive as floats).
    for (const int index : { p::osc2NoteShift, p::osc4NoteShift })
    {
        auto& shift = *page.getKnob (index);
        // (0 shows as the words "same note", which no typed number reaches.)
        for (int semitones = -24; semitones <= 24; ++semitones)
        {
            // Zero is skipped, since its text is "same note" and no typed number produces it.
            if (semitones == 0)
                continue;
            type (shift, juce::String (semitones).toRawUTF8());
            const juce::String expected = juce::String (std::abs (semitones)) + (semitones > 0 ? " note(s) up" : " note(s) down");
            // The text is checked as shown for the stored parameter value, so any float rounding
            // of k / 48 must still show the typed count.
            EXPECT_EQ (shift.getTextFromValue (params[index]), expected) << index << " typed " << semitones;
        }
    }

    const double before = params[p::osc1Count];
    // The typed 7 is pending and is not committed until return.
    voices.keyPressed (juce::KeyPress ('7', {}, '7'));
    // Escape is consumed, which drops the pending digits, so the following return commits nothing.
    EXPECT_TRUE (voices.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    voices.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ ((double) params[p::osc1Count], before) << "escape dropped the typed 7";
}

// Tab goes through the page in reading order, section by section: every
// control once, a section's controls together, line by line within it.
TEST (SynthPageKeyboard, TabFollowsTheSectionsInReadingOrder)
{
    PageFixture f;
    auto& page = f.page();
    namespace p = solvane::param;
    // The page supplies its own traverser. The walk starts at its default component and follows
    // getNextComponent.
    auto traverser = page.createKeyboardFocusTraverser();
    std::vector<juce::Component*> order;
    // Stops on the first repeat, when the cycle closes, or after 1000 steps, so a broken traverser
    // cannot loop forever.
    for (auto* c = traverser->getDefaultComponent (&page); c != nullptr && order.size() < 1000; c = traverser->getNextComponent (c))
    {
        if (std::find (order.begin(), order.end(), c) != order.end())
            break;
        order.push_back (c);
    }
    // Reference count: the page's visible direct children that want focus. The walk must match it
    // exactly.
    int focusable = 0;
    for (auto* c : page.getChildren())
        focusable += c->isVisible() && c->getWantsKeyboardFocus() ? 1 : 0;
    EXPECT_EQ ((int) order.size(), focusable) << "Tab must reach every control once";
    // Position of a control in the walk. A control that was never reached gets order.size().
    auto at = [&] (juce::Component* c) { return (int) (std::find (order.begin(), order.end(), c) - order.begin()); };

    ASSERT_FALSE (order.empty());
    EXPECT_EQ (order.front(), page.getKnob (p::osc1Shape)) << "the top left control comes first";
    EXPECT_EQ (order.back(), page.getPresetsButton()) << "the bottom right control comes last";
    // The amplitude envelope's four knobs follow each other in reading order.
    const int attack = at (page.getKnob (p::ampAttack));
    EXPECT_EQ (at (page.getKnob (p::ampDecay)), attack + 1);
    EXPECT_EQ (at (page.getKnob (p::ampSustain)), attack + 2);
    EXPECT_EQ (at (page.getKnob (p::ampRelease)), attack + 3);
    // Whole sections before the next: oscillator 1, then 2, then the amplitude envelope.
    for (int a : { p::osc1Shape, p::osc1Level, p::osc1PwmAmount, p::osc1Detune })
        for (int b : { p::osc2Shape, p::osc2Level, p::osc2FineTune })
            EXPECT_LT (at (page.getKnob (a)), at (page.getKnob (b)));
    EXPECT_LT (at (page.getKnob (p::osc2FineTune)), attack);
    // The LFOs before their modulation matrix, the matrix row by row.
    EXPECT_LT (at (page.getKnob (p::lfo2Rate)), at (page.getKnob (p::modMatrixFirst)));
    // Within the matrix, a knob of the first row comes before a knob of the second row.
    EXPECT_LT (at (page.getKnob (p::modMatrixFirst + 15)), at (page.getKnob (p::modMatrixFirst + 20)));
}
