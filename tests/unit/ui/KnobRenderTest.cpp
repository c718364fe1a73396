/*
 * Renders TamoJuceKnob through the shared test look-and-feel and checks single pixels and colour
 * counts against the scheme's pointer, accent and knob colours. Each render test sets shadows (the
 * 3d look), thin line and colour set with a LookState held for its scope, builds a knob with
 * makeKnob, snapshots it, then detaches the look-and-feel before the knob goes away. geometryFor
 * recomputes the centre and radius the look is expected to draw at, so samples can be placed by
 * angle and radius. The last two tests cover clicks, double clicks and the disabled alpha.
 */
#include "ui/TamoJuceKnob.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr float kStartDeg = 216.0f; // 1.2 pi
constexpr float kSweepDeg = 288.0f; // 1.6 pi

struct KnobGeometry
{
    // Centre and radius in pixels of the knob body inside the component.
    float cx, cy, r;
};

// Where the look puts the knob: 3d look shrinks the square first.
KnobGeometry geometryFor (int size, bool shadows)
{
    // Integer division keeps radii whole: size 50 without shadows gives cx 25 and r 23; with
    // shadows w = 48, cx 24 and r 22; size 29 with shadows gives w = 28, cx 14 and r 12.
    int w = size, h = size;
    if (shadows)
    {
        w -= size < 30 ? 1 : 2;
        h -= size < 30 ? 1 : 2;
    }
    return { w * 0.5f, h * 0.5f, (float) (juce::jmin (h / 2, w / 2) - 2) };
}

// The range 0..1 with interval 0 keeps the value continuous, and dontSendNotification keeps setup
// from reaching listeners added later.
std::unique_ptr<TamoJuceKnob> makeKnob (int size, double value, bool fromCentre = false)
{
    auto knob = std::make_unique<TamoJuceKnob> ("knob", fromCentre);
    knob->setLookAndFeel (&uitest::lookAndFeel());
    knob->setRotaryParameters (SolvaneLookAndFeel::kKnobStartAngle, SolvaneLookAndFeel::kKnobEndAngle, false);
    knob->setRange (0.0, 1.0, 0.0);
    knob->setValue (value, juce::dontSendNotification);
    knob->setBounds (0, 0, size, size);
    return knob;
}

// One rendering case: value in 0..1, the colour set index given to LookState, and whether the 3d
// look is on.
struct KnobCase
{
    double value;
    int colourSet;
    bool shadows;
};
} // namespace

class KnobRender : public ::testing::TestWithParam<KnobCase>
{
};

TEST_P (KnobRender, ArcAndPointerFollowTheValue)
{
    const auto c = GetParam();
    uitest::LookState look (c.shadows, true, c.colourSet);
    const auto& scheme = uitest::lookAndFeel().getScheme();
    constexpr int kSize = 50;
    auto knob = makeKnob (kSize, c.value);
    const auto img = uitest::snapshot (*knob);
    knob->setLookAndFeel (nullptr);
    const auto g = geometryFor (kSize, c.shadows);
    // Value 0.5 gives 360 (12 o'clock), value 1 gives 504.
    const float angle = kStartDeg + (float) c.value * kSweepDeg;

    // Pointer: the colour runs along the line from the centre to the rim.
    for (float along : { 0.45f, 0.7f, 0.85f })
        EXPECT_TRUE (uitest::near (uitest::pixelAtAngle (img, g.cx, g.cy, along * g.r, angle), scheme.pointerColour, 40))
            << "pointer at " << along << " of the radius, value " << c.value;

    // Value arc: a thin ring (inner proportion 0.9) from the start angle to the value.
    const float ring = 0.95f * g.r;
    // Halfway between the start and the value: 288 for value 0.5, 360 for value 1.
    const float inside = kStartDeg + 0.5f * (angle - kStartDeg);
    // At small values the swept range is too short to sample reliably, so the check is skipped.
    if (c.value > 0.1)
    {
        EXPECT_TRUE (uitest::near (uitest::pixelAtAngle (img, g.cx, g.cy, ring, inside), scheme.accentColour, 40))
            << "arc inside the swept range, value " << c.value;
    }
    if (c.value < 0.9)
    {
        // Halfway between the value and the end of the sweep: 432 for value 0.5, 360 for value 0.
        const float beyond = angle + 0.5f * (kStartDeg + kSweepDeg - angle);
        EXPECT_FALSE (uitest::near (uitest::pixelAtAngle (img, g.cx, g.cy, ring, beyond), scheme.accentColour, 40))
            << "no arc past the value, value " << c.value;
    }
    if (c.value == 0.0)
    {
        // A tight tolerance of 8 across the whole image: no accent pixel may appear at all.
        EXPECT_EQ (uitest::countNear (img, scheme.accentColour, 8), 0) << "an empty sweep draws no arc";
    }
}

// Twelve cases: values 0, 0.5 and 1 for colour sets 0 and 5, each with the 3d look off and on.
INSTANTIATE_TEST_SUITE_P (ValuesSetsAndLooks, KnobRender,
                          ::testing::Values (KnobCase { 0.0, 0, false }, KnobCase { 0.5, 0, false }, KnobCase { 1.0, 0, false },
                                             KnobCase { 0.0, 0, true }, KnobCase { 0.5, 0, true }, KnobCase { 1.0, 0, true },
                                             KnobCase { 0.0, 5, false }, KnobCase { 0.5, 5, false }, KnobCase { 1.0, 5, false },
                                             KnobCase { 0.0, 5, true }, KnobCase { 0.5, 5, true }, KnobCase { 1.0, 5, true }));

TEST (KnobRenderRules, TheRimPointMovesWithTheShrinkRule)
{
    // At 3 o'clock the pointer ends on the rim: x = cx + r, which is 48 with
    // the 3d look off and 46 with it on (a 50-px knob gives 2 px to shadows).
    const double threeOClock = (450.0 - kStartDeg) / kSweepDeg;
    for (bool shadows : { false, true })
    {
        uitest::LookState look (shadows, true, 5);
        auto knob = makeKnob (50, threeOClock);
        const auto img = uitest::snapshot (*knob);
        knob->setLookAndFeel (nullptr);
        const auto g = geometryFor (50, shadows);
        // 24 + 22 = 46 with shadows, 25 + 23 = 48 without.
        EXPECT_FLOAT_EQ (g.cx + g.r, shadows ? 46.0f : 48.0f);
        const auto pointer = uitest::lookAndFeel().getScheme().pointerColour;
        // 3 px in from the rim, just above the centre line, lies on the pointer in both looks.
        EXPECT_TRUE (uitest::near (uitest::pixel (img, g.cx + g.r - 3.0f, g.cy - 0.5f), pointer, 60)) << "shadows " << shadows;
        // Column 47 is past the rim when shadows shrink it to 46, so it holds pointer colour only
        // without shadows.
        EXPECT_EQ (uitest::near (uitest::pixel (img, 47.0f, 24.5f), pointer, 60), ! shadows) << "shadows " << shadows;
    }
}

TEST (KnobRenderRules, NarrowKnobsShrinkByOnePixel)
{
    // Below 30 px the shrink is 1 px, from 30 up it is 2, so both sizes end with a 28-px body.
    EXPECT_FLOAT_EQ (geometryFor (29, true).cx, 14.0f); // 29 - 1 = 28
    EXPECT_FLOAT_EQ (geometryFor (30, true).cx, 14.0f); // 30 - 2 = 28
    // A 29-px knob with 3d on: body spans 28 px, so column 27 still holds body colour
    // on the horizontal centre line, column 28 is the shadow's.
    uitest::LookState look (true, false, 5);
    auto knob = makeKnob (29, 0.0);
    const auto img = uitest::snapshot (*knob);
    knob->setLookAndFeel (nullptr);
    const auto& s = uitest::lookAndFeel().getScheme();
    const auto g = geometryFor (29, true); // r = 12, centre 14
    // Samples (24, 10), inside the upper right of the body; at value 0 the pointer points lower
    // left, so the knob colour shows here.
    EXPECT_TRUE (uitest::near (uitest::pixel (img, g.cx + g.r - 2.0f, g.cy - 4.0f), s.knobColour, 30));
}

TEST (KnobRenderRules, WithoutThe3dLookOnlyBodyArcAndPointerAreDrawn)
{
    // Value 0: no arc. Inside 0.85 r, away from the pointer, every pixel is the
    // plain body colour: no star cap, no texture; outside the circle nothing.
    for (bool shadows : { false, true })
    {
        uitest::LookState look (shadows, true, 1);
        const auto& s = uitest::lookAndFeel().getScheme();
        auto knob = makeKnob (50, 0.0);
        const auto img = uitest::snapshot (*knob);
        knob->setLookAndFeel (nullptr);
        const auto g = geometryFor (50, shadows);
        // At value 0 the pointer lies along the start angle.
        const float a = juce::degreesToRadians (kStartDeg);
        const juce::Point<float> tip (g.cx + g.r * std::sin (a), g.cy - g.r * std::cos (a));
        const juce::Line<float> pointer ({ g.cx, g.cy }, tip);
        juce::Point<float> nearest;
        int plain = 0, other = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
            {
                const juce::Point<float> p (x + 0.5f, y + 0.5f);
                // Only pixels within 0.85 r of the centre and at least 3 px from the pointer line
                // are counted.
                if (p.getDistanceFrom ({ g.cx, g.cy }) > 0.85f * g.r || pointer.getDistanceFromPoint (p, nearest) < 3.0f)
                    continue;
                (img.getPixelAt (x, y) == s.knobColour ? plain : other)++;
            }
        if (shadows)
            EXPECT_GT (other, 50) << "3d look: star cap and textures change the body";
        else
        {
            EXPECT_EQ (other, 0) << "3d look off: nothing but the body colour";
            // Corners lie outside the circle and must stay fully transparent.
            EXPECT_EQ (img.getPixelAt (49, 49).getAlpha(), 0) << "no shadow outside the circle";
            EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0);
        }
        // The counted disc holds about a thousand pixels (radius 0.85 * 23 or 0.85 * 22), so this
        // guards against an almost empty image.
        EXPECT_GT (plain + other, 500);
    }
}

TEST (KnobRenderRules, ThinKnobLineWithout3dLookGivesARingNotAWedge)
{
    EXPECT_FLOAT_EQ (SolvaneLookAndFeel::knobRingProportion (20), 0.8f);
    for (bool thin : { true, false })
    {
        uitest::LookState look (false, thin, 0);
        const auto& s = uitest::lookAndFeel().getScheme();
        auto knob = makeKnob (50, 1.0);
        const auto img = uitest::snapshot (*knob);
        knob->setLookAndFeel (nullptr);
        // Half the radius at 9 o'clock lies inside the swept range (216 .. 504 degrees).
        EXPECT_EQ (uitest::near (uitest::pixelAtAngle (img, 25.0f, 25.0f, 11.0f, 300.0f), s.accentColour, 30), ! thin)
            << "thin " << thin;
        // Radius 22 lies on the ring in both line widths.
        EXPECT_TRUE (uitest::near (uitest::pixelAtAngle (img, 25.0f, 25.0f, 22.0f, 300.0f), s.accentColour, 40));
    }
}

TEST (KnobRenderRules, ACentredKnobAtItsMiddleDrawsNoArcAndRunsBackwardsBelowIt)
{
    uitest::LookState look (false, true, 0);
    const auto& s = uitest::lookAndFeel().getScheme();
    // A centred knob starts its arc at 360 degrees, which value 0.5 reaches exactly, so the arc is
    // empty.
    auto middle = makeKnob (50, 0.5, true);
    auto img = uitest::snapshot (*middle);
    middle->setLookAndFeel (nullptr);
    EXPECT_EQ (uitest::countNear (img, s.accentColour, 8), 0);

    auto below = makeKnob (50, 0.25, true); // 288 degrees: the arc runs from 360 back to 288
    img = uitest::snapshot (*below);
    below->setLookAndFeel (nullptr);
    // 324 lies between 288 and 360, inside the backward arc.
    EXPECT_TRUE (uitest::near (uitest::pixelAtAngle (img, 25.0f, 25.0f, 22.0f, 324.0f), s.accentColour, 40));
    // 250 is before the value angle and 30 (390) is past the centre; neither may be coloured.
    EXPECT_FALSE (uitest::near (uitest::pixelAtAngle (img, 25.0f, 25.0f, 22.0f, 250.0f), s.accentColour, 40));
    EXPECT_FALSE (uitest::near (uitest::pixelAtAngle (img, 25.0f, 25.0f, 22.0f, 30.0f), s.accentColour, 40));
}

TEST (KnobRenderRules, SnapshotsAreWrittenAsArtefacts)
{
    // Cells are 60 px; each 50-px snapshot is drawn 5 px in. Columns follow set 0 then 5, each
    // without then with shadows; row 0 is value 0, row 1 value 1.
    juce::Image sheet (juce::Image::ARGB, 6 * 60, 2 * 60, true);
    juce::Graphics g (sheet);
    int col = 0;
    for (int set : { 0, 5 })
        for (bool shadows : { false, true })
        {
            uitest::LookState look (shadows, true, set);
            int row = 0;
            for (double v : { 0.0, 1.0 })
            {
                auto knob = makeKnob (50, v);
                g.drawImageAt (uitest::snapshot (*knob), col * 60 + 5, row++ * 60 + 5);
                knob->setLookAndFeel (nullptr);
            }
            ++col;
        }
    testsupport::savePng (sheet, "knobs.png");
    EXPECT_TRUE (testsupport::artefactsFolder().getChildFile ("knobs.png").existsAsFile());
}

TEST (TamoJuceKnob, DoubleClickGivesTheMiddleAndASingleClickResendsTheValue)
{
    // Records how often the listener fires and the last value it saw.
    struct Counter : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider* s) override
        {
            ++calls;
            last = s->getValue();
        }
        int calls = 0;
        double last = -1.0;
    };
    for (double v : { 0.0, 0.3, 1.0 })
    {
        auto knob = makeKnob (50, v);
        Counter counter;
        knob->addListener (&counter);
        // A press and release at the centre with no drag must leave the value as it was yet still
        // notify listeners after pump (30).
        knob->mouseDown (uitest::mouseEvent (*knob, 25, 25));
        knob->mouseUp (uitest::mouseEvent (*knob, 25, 25));
        testsupport::pump (30);
        EXPECT_DOUBLE_EQ (knob->getValue(), v);
        EXPECT_GE (counter.calls, 1) << "value " << v;
        EXPECT_DOUBLE_EQ (counter.last, v);

        // The event built with a click count of 2 sets the value to 0.5, the middle of the 0..1
        // range, whatever the value before.
        knob->mouseDown (uitest::mouseEvent (*knob, 25, 25, {}, 2));
        EXPECT_DOUBLE_EQ (knob->getValue(), 0.5);
        knob->removeListener (&counter);
        knob->setLookAndFeel (nullptr);
    }
}

TEST (TamoJuceKnob, DisabledKnobsAreHalfTransparent)
{
    // Built with no look-and-feel; disabling drops the alpha to about 0.5 and enabling returns it
    // to 1.
    TamoJuceKnob knob ("k", false);
    knob.setEnabled (false);
    EXPECT_NEAR (knob.getAlpha(), 0.5f, 0.01f);
    knob.setEnabled (true);
    EXPECT_FLOAT_EQ (knob.getAlpha(), 1.0f);
}
