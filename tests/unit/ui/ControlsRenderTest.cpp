/*
 * Paints single controls with the shared look-and-feel into images and checks the colour at chosen
 * pixels, and calls their mouse handlers directly to check values and posted events. Each render
 * test first makes a uitest::LookState and reads colours from the scheme of uitest::lookAndFeel().
 * Controls that were given that look-and-feel are detached from it again before they go. The tests
 * cover the slider, text button, tick box, the spline curve control and MultiChoice, whose value
 * is its option index divided by 100.
 */
#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "ui/MultiChoice.h"
#include "ui/SplineComponent.h"
#include "ui/TamoJuceSlider.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Traced for v = 0.5, not centred: thumb 40 to 60 and bar 0 to 50, so accent at 20, track at 80,
// pointer at 50. For v = 0.75, centred: thumb 60 to 80 and bar 50 to 70, so accent at 55, track at
// 30, pointer at 70.
struct SliderCase
{
    bool centre;
    double value;
    // A negative accentX means no accent pixel may appear anywhere in the image.
    float accentX, trackX, pointerX; // sample columns on the middle row
};

// W = 100: thumb from 80 v to 80 v + 20; bar from 0 to 80 v + 10, or from the
// middle to 50 + 80 (v - 0.5) for a centred slider (from max(12, 100 v) below).
const SliderCase kSliderCases[] = {
    { false, 0.5, 20.0f, 80.0f, 50.0f },
    { false, 0.0, -1.0f, 60.0f, 10.0f }, // the thumb covers the whole 10-px bar
    { true, 0.75, 55.0f, 30.0f, 70.0f },
    { true, 0.25, 45.0f, 10.0f, 30.0f },
};
} // namespace

TEST (TamoJuceSliderRender, TrackBarAndThumbSitWhereTheValuePutsThem)
{
    uitest::LookState look (false, true, 0);
    const auto& s = uitest::lookAndFeel().getScheme();
    for (const auto& c : kSliderCases)
    {
        TamoJuceSlider slider ("s", c.centre);
        slider.setLookAndFeel (&uitest::lookAndFeel());
        slider.setRange (0.0, 1.0, 0.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setBounds (0, 0, 100, 10);
        const auto img = uitest::snapshot (slider);
        slider.setLookAndFeel (nullptr);
        if (c.accentX >= 0.0f)
            EXPECT_TRUE (uitest::near (uitest::pixel (img, c.accentX, 4), s.accentColour)) << c.centre << " " << c.value;
        else
            EXPECT_EQ (uitest::countNear (img, s.accentColour, 8), 0);
        EXPECT_TRUE (uitest::near (uitest::pixel (img, c.trackX, 4), s.trackColour)) << c.centre << " " << c.value;
        EXPECT_TRUE (uitest::near (uitest::pixel (img, c.pointerX, 4), s.pointerColour)) << c.centre << " " << c.value;
        EXPECT_EQ (uitest::pixel (img, 50, 9).getAlpha(), 0) << "the track is 8 px high";
    }
}

// The double click lands at x = 30, away from both defaults, so the value must come from the
// default (0.5 centred, 0 otherwise), not from the click position.
TEST (TamoJuceSliderRender, DoubleClickReturnsToTheDefault)
{
    for (bool centre : { false, true })
    {
        TamoJuceSlider slider ("s", centre);
        slider.setRange (0.0, 1.0, 0.0);
        slider.setBounds (0, 0, 100, 10);
        slider.setValue (0.8, juce::dontSendNotification);
        slider.mouseDown (uitest::mouseEvent (slider, 30, 5, {}, 2));
        EXPECT_DOUBLE_EQ (slider.getValue(), centre ? 0.5 : 0.0);
        EXPECT_DOUBLE_EQ (slider.getDefaultValue(), centre ? 0.5 : 0.0);
    }
}

// Draws the background straight into an image for the up, hover and pressed states, with and
// without shadows, and samples the inner fill at (20, 15). The tolerance widens from 2 to 14 when
// shadows are on.
TEST (ButtonRender, UpHoverAndDownFills)
{
    struct Case
    {
        bool over, down;
        // Member pointer to the scheme colour expected inside the button, read as s.*inner.
        juce::Colour ColourScheme::*inner;
    };
    const Case cases[] = { { false, false, &ColourScheme::buttonColour },
                           { true, false, &ColourScheme::knobColour },
                           { true, true, &ColourScheme::accentColour } };
    for (bool shadows : { false, true })
        for (const auto& c : cases)
        {
            uitest::LookState look (shadows, true, 5);
            const auto& s = uitest::lookAndFeel().getScheme();
            juce::TextButton button ("presets");
            button.setBounds (0, 0, 90, 30);
            juce::Image img (juce::Image::ARGB, 90, 30, true);
            {
                juce::Graphics g (img);
                // Red is passed as the background colour, yet the inner fill is expected in a
                // scheme colour.
                uitest::lookAndFeel().drawButtonBackground (g, button, juce::Colours::red, c.over, c.down);
            }
            EXPECT_TRUE (uitest::near (uitest::pixel (img, 20, 15), s.*(c.inner), shadows ? 14 : 2))
                << "over " << c.over << " down " << c.down << " shadows " << shadows;
            // Outline ring between the outer and inner rounded rectangles.
            EXPECT_GT (uitest::pixel (img, 45, c.down ? 2 : 1).getAlpha(), 100);
            // The up button's shadow reaches the bottom-right corner zone, the pressed one has none.
            const auto corner = uitest::pixel (img, 88.6f, 20);
            if (shadows && ! c.down)
            {
                EXPECT_GT (corner.getAlpha(), 0);
            }
            if (c.down)
            {
                EXPECT_EQ (uitest::pixel (img, 45, 0).getAlpha(), 0) << "pressed buttons move down by 1 px";
            }
        }
}

// The box is drawn at 18 x 18 from the origin, twice the 9 x 9 design size. The check at (6, 12)
// compares a bool for equality, so an unticked box must not show the text colour there.
TEST (TickBoxRender, TickOnlyWhenTicked)
{
    uitest::LookState look (false, true, 0);
    const auto& s = uitest::lookAndFeel().getScheme();
    juce::ToggleButton toggle ("t");
    for (bool ticked : { false, true })
    {
        juce::Image img (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (img);
            uitest::lookAndFeel().drawTickBox (g, toggle, 0, 0, 18, 18, ticked, true, false, false);
        }
        // The tick's corner (3, 6) of the 9 x 9 design box maps to (6, 12).
        EXPECT_EQ (uitest::near (uitest::pixel (img, 6, 12), s.textColour, 60), ticked);
        EXPECT_TRUE (uitest::near (uitest::pixel (img, 14, 18), s.buttonColour, 2));
    }
}

// Both pictures share the same end levels and only the value differs, so the centre pixel (25,
// 19.5) tells the straight line from the bent curve.
TEST (SplineComponentRender, CurveFollowsLevelsAndValue)
{
    uitest::LookState look (false, true, 0);
    const auto& s = uitest::lookAndFeel().getScheme();
    SplineComponent curve ("c", nullptr);
    curve.setLookAndFeel (&uitest::lookAndFeel());
    curve.setRange (0.0, 1.0, 0.001);
    curve.setBounds (0, 0, 50, 40);
    curve.startLevel = 1.0f;
    curve.endLevel = 0.0f;
    curve.setValue (0.0, juce::dontSendNotification);
    auto img = uitest::snapshot (curve);
    // Value 0: the straight line from (0, 40) to (50, 0) passes (25, 20).
    EXPECT_GT (uitest::pixel (img, 25, 19.5f).getAlpha(), 60);
    EXPECT_EQ (uitest::pixel (img, 10, 10).getAlpha(), 0) << "an idle unlocked control has no background";

    curve.setValue (1.0, juce::dontSendNotification);
    img = uitest::snapshot (curve);
    // Value 1: control point (0, 0): the curve bows up-left, away from the middle.
    EXPECT_EQ (uitest::pixel (img, 25, 19.5f).getAlpha(), 0);
    // More than 20 pixels lie near the text colour, so the curve is drawn in it.
    EXPECT_GT (uitest::countNear (img, s.textColour, 80), 20);
    curve.setLookAndFeel (nullptr);
}

// Both clicks are double clicks at the same spot. While locked the value stays at 0.2; once
// unlocked it goes to 0.5.
TEST (SplineComponent, LockedControlsIgnoreTheMouse)
{
    SplineComponent curve ("c", nullptr);
    curve.setRange (0.0, 1.0, 0.001);
    curve.setBounds (0, 0, 50, 40);
    curve.setValue (0.2, juce::dontSendNotification);
    curve.locked = true;
    curve.mouseDown (uitest::mouseEvent (curve, 10, 10, {}, 2));
    EXPECT_DOUBLE_EQ (curve.getValue(), 0.2);
    curve.locked = false;
    curve.mouseDown (uitest::mouseEvent (curve, 10, 10, {}, 2));
    EXPECT_DOUBLE_EQ (curve.getValue(), 0.5);
}

//==============================================================================
namespace
{
// Keeps only the values of kChoiceMade events, which the steps test expects to be the choice's
// identifier.
struct ChoiceRecorder : EventListener
{
    ChoiceRecorder() : EventListener ("ChoiceRecorder") {}
    void onEvent (int id, int value) override
    {
        if (id == events::kChoiceMade)
            posted.push_back (value);
    }
    std::vector<int> posted;
};
} // namespace

// The choice is 80 px wide with three options; (2, 2) samples the left half and (77, 2) the right.
// The cases run in order, and each acts on the state the previous one left, so hover, press and
// release build on one another.
TEST (MultiChoice, HoverStatesPaintTheirHalves)
{
    uitest::LookState look (false, true, 5);
    const auto& s = uitest::lookAndFeel().getScheme();
    MultiChoice choice ("MultiChoice_38", juce::Font (9.0f), 38, nullptr);
    choice.setLookAndFeel (&uitest::lookAndFeel());
    choice.setShortOptions ({ "a", "b", "c" });
    choice.setLongOptions ({ "alpha", "beta", "gamma" });
    choice.setBounds (0, 0, 80, 10);
    choice.setValue (0.01);

    struct Expect
    {
        const char* name;
        std::function<void()> act;
        juce::Colour left, right;
    };
    // "released" keeps the pointer over the right half, hence the hover colour. "pressed left"
    // needs no move first. "gone" exits at x = 90, past the width.
    const Expect cases[] = {
        { "idle", [] {}, s.buttonColour, s.buttonColour },
        { "hover left", [&] { choice.mouseEnter (uitest::mouseEvent (choice, 10, 5)); }, s.knobColour, s.buttonColour },
        { "hover right", [&] { choice.mouseMove (uitest::mouseEvent (choice, 70, 5)); }, s.buttonColour, s.knobColour },
        { "pressed right", [&] { choice.mouseDown (uitest::mouseEvent (choice, 70, 5)); }, s.buttonColour, s.accentColour },
        { "released", [&] { choice.mouseUp (uitest::mouseEvent (choice, 70, 5)); }, s.buttonColour, s.knobColour },
        { "pressed left", [&] { choice.mouseDown (uitest::mouseEvent (choice, 10, 5)); }, s.accentColour, s.buttonColour },
        { "gone", [&] { choice.mouseExit (uitest::mouseEvent (choice, 90, 5)); }, s.buttonColour, s.buttonColour },
    };
    for (const auto& c : cases)
    {
        c.act();
        const auto img = uitest::snapshot (choice);
        // Exact equality is expected here: LookState's first flag is false, and it is true only in
        // the bevel test below, so no shading alters these pixels.
        EXPECT_EQ (uitest::pixel (img, 2, 2), c.left) << c.name;
        EXPECT_EQ (uitest::pixel (img, 77, 2), c.right) << c.name;
        EXPECT_EQ (uitest::pixel (img, 0, 0), c.left) << c.name << ": no bevel without the 3d look";
    }
    choice.setLookAndFeel (nullptr);
}

// With that flag on, the top row is brighter and the bottom row darker than the plain button
// colour.
TEST (MultiChoice, BevelOnlyWithThe3dLook)
{
    uitest::LookState look (true, true, 5);
    const auto& s = uitest::lookAndFeel().getScheme();
    MultiChoice choice ("m", juce::Font (9.0f), 1, nullptr);
    choice.setLookAndFeel (&uitest::lookAndFeel());
    choice.setShortOptions ({ "a" });
    choice.setLongOptions ({ "a" });
    choice.setBounds (0, 0, 40, 10);
    const auto img = uitest::snapshot (choice);
    choice.setLookAndFeel (nullptr);
    EXPECT_GT (img.getPixelAt (20, 0).getBrightness(), s.buttonColour.getBrightness());
    EXPECT_LT (img.getPixelAt (20, 9).getBrightness(), s.buttonColour.getBrightness());
}

// Values are option index / 100, with three options. The right half steps forward, while the left
// half and the exact middle (x = 40) step back, both wrapping. Traced: from 2 forward gives 0,
// from 0 back gives 2, and an index past the list (7) gives 0 in either direction. Every click
// posts once, hence one recorded value per step.
TEST (MultiChoice, StepsWrapAndPostTheIdentifier)
{
    EventAggregator bus ("test bus");
    ChoiceRecorder recorder;
    bus.addListener (events::kChoiceMade, &recorder);
    MultiChoice choice ("MultiChoice_773", juce::Font (9.0f), 773, &bus);
    choice.setShortOptions ({ "1", "2", "4" });
    choice.setLongOptions ({ "one", "two", "four" });
    choice.setBounds (0, 0, 80, 10);

    struct Step
    {
        double from;
        float x;
        int expected;
    };
    const Step steps[] = { { 0.02, 70, 0 }, { 0.00, 10, 2 }, { 0.01, 70, 2 }, { 0.01, 40, 0 }, { 0.07, 70, 0 }, { 0.07, 10, 0 } };
    for (const auto& s : steps)
    {
        choice.setValue (s.from);
        choice.mouseDown (uitest::mouseEvent (choice, s.x, 5));
        EXPECT_EQ (choice.getOptionIndex(), s.expected) << "from " << s.from << " at x " << s.x;
        EXPECT_NEAR (choice.getValue(), s.expected / 100.0, 1e-12);
    }
    EXPECT_EQ (recorder.posted.size(), std::size (steps));
    EXPECT_EQ (recorder.posted.back(), 773);

    // Popup item numbers start at 1, so item 3 is option index 2, value 0.02; item 0 leaves the
    // value as it was.
    choice.choosePopupItem (3); // the third long option from the right-click menu
    EXPECT_NEAR (choice.getValue(), 0.02, 1e-12);
    EXPECT_EQ (choice.getLongText(), "four");
    choice.choosePopupItem (0); // dismissed
    EXPECT_NEAR (choice.getValue(), 0.02, 1e-12);
    bus.removeListener (&recorder);
}

// The stored 0.03 is taken up only when the second list arrives. Until then the value stays 0;
// afterwards it is option 3 of four.
TEST (MultiChoice, ReadsTheParameterOnceBothListsAreSet)
{
    solvane::ParameterValue params[solvane::kNumParameters];
    params[38] = 0.03;
    MultiChoice choice ("m", juce::Font (9.0f), 38, nullptr);
    choice.setParameters (params);
    EXPECT_DOUBLE_EQ (choice.getValue(), 0.0);
    choice.setShortOptions ({ "a", "b", "c", "d" });
    EXPECT_DOUBLE_EQ (choice.getValue(), 0.0);
    choice.setLongOptions ({ "a", "b", "c", "d" });
    EXPECT_DOUBLE_EQ (choice.getValue(), 0.03);
    EXPECT_EQ (choice.getOptionIndex(), 3);
}
