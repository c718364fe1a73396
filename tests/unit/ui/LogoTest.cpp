/*
 * Tests the logo component's press, spin and drag animations, its rendering, and its response to
 * look changes. LogoFixture registers on its own bus to count logo-click events and owns the
 * repaint timer the logo joins while it animates. The animation tests step the logo frame by frame
 * and check each value against the same rule computed in the test.
 */
#include "core/EventAggregator.h"
#include "ui/ComponentRepaintTimer.h"
#include "ui/LogoComponent.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Hosts a logo with pointers to the fixture's bus and timer, and counts click events from that
// bus. bus and timer are declared before logo, so they are built first and still exist when the
// logo's constructor receives their addresses. The destructor unregisters from the bus and
// detaches the look before the members are destroyed.
struct LogoFixture : EventListener
{
    LogoFixture() : EventListener ("LogoFixture"), logo ("tamo audio\nsolvane kv", juce::Font (29.0f), juce::Font (17.0f), &bus, &timer)
    {
        logo.setLookAndFeel (&uitest::lookAndFeel());
        logo.setBounds (0, 0, 225, 90);
        bus.addListener (events::kLogoClicked, this);
    }
    ~LogoFixture() override
    {
        bus.removeListener (this);
        logo.setLookAndFeel (nullptr);
    }
    // Adds one per event only when the id is the logo click.
    void onEvent (int id, int) override { clicks += id == events::kLogoClicked; }

    EventAggregator bus { "logo bus" };
    ComponentRepaintTimer timer;
    LogoComponent logo;
    int clicks = 0;
};
} // namespace

TEST (LogoComponent, VersionTextDropsThePatchNumber)
{
    EXPECT_EQ (LogoComponent::versionText(), "1.3");
}

TEST (LogoComponent, APressShrinksTheReleaseOvershootsThenItSettles)
{
    LogoFixture f;
    // A left press shrinks the logo to 0.65, sends one click and puts the logo on the timer. The
    // release then overshoots to 1.15.
    f.logo.mouseDown (uitest::mouseEvent (f.logo, 50, 40));
    EXPECT_DOUBLE_EQ (f.logo.getScale(), 0.65);
    EXPECT_EQ (f.clicks, 1);
    EXPECT_TRUE (f.timer.contains (&f.logo));
    f.logo.mouseUp (uitest::mouseEvent (f.logo, 50, 40));
    EXPECT_DOUBLE_EQ (f.logo.getScale(), 1.15);

    double expected = 1.15;
    int frames = 0;
    while (f.logo.isAnimating() && frames < 1000)
    {
        f.logo.stepAnimation();
        // The test repeats the step rule. From 1.15, each frame moves 20% of the way to 1, so 1.15
        // becomes 1.12 and then 1.096.
        expected = expected < 1.0 ? 0.57 * expected + 0.41 : 0.8 * expected + 0.2;
        EXPECT_DOUBLE_EQ (f.logo.getScale(), expected);
        ++frames;
    }
    EXPECT_LT (std::abs (f.logo.getScale() - 1.0), 0.00005);
    EXPECT_FALSE (f.timer.contains (&f.logo)) << "the logo leaves the timer when it settles";
    // The cap of 1000 frames stops the loop if the logo never settles.
    EXPECT_LT (frames, 1000);
}

TEST (LogoComponent, ARightPressSpinsUntilTheSpeedDecays)
{
    LogoFixture f;
    f.logo.mouseDown (uitest::mouseEvent (f.logo, 50, 40, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE (f.logo.isSpinning());
    EXPECT_DOUBLE_EQ (f.logo.getSpinSpeed(), 1.0);
    EXPECT_EQ (f.clicks, 1);
    double speed = 1.0;
    int frames = 0;
    double largestScale = 0.0;
    while (f.logo.isSpinning())
    {
        f.logo.stepAnimation();
        // The spin speed falls by 2% per frame, and the tilt angle must stay within 0.2 × speed².
        speed *= 0.98;
        largestScale = juce::jmax (largestScale, f.logo.getScale());
        EXPECT_LE (std::abs (f.logo.getAngle()), 0.2 * speed * speed + 1e-12);
        ++frames;
    }
    EXPECT_LT (speed, 0.0001);
    EXPECT_GE (speed, 0.0001 * 0.98);
    EXPECT_GT (largestScale, 1.1);
    EXPECT_FALSE (f.timer.contains (&f.logo));
    // The spin stops at the first frame where the speed falls below 0.0001. That is ceil(ln 0.0001
    // / ln 0.98) = ceil(455.9) = 456 frames.
    EXPECT_EQ (frames, (int) std::ceil (std::log (0.0001) / std::log (0.98)));
}

TEST (LogoComponent, DraggingTiltsByHalfAndIsBounded)
{
    LogoFixture f;
    f.logo.mouseDown (uitest::mouseEvent (f.logo, 200, 40)); // right half
    // The event's press position is where the drag started.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto t = juce::Time::getCurrentTime();
    // The pointer is at (200, 50), and the press was at (200, 40), so this is a drag of 10 px
    // downward.
    juce::MouseEvent e (source, { 200.0f, 50.0f }, {}, 1.0f, 0, 0, 0, 0, &f.logo, &f.logo, t, { 200.0f, 40.0f }, t, 1, true);
    f.logo.mouseDrag (e);
    // A drag of 10 px on the right half tilts by 10 × 0.25 × 0.005 = 0.0125.
    EXPECT_NEAR (f.logo.getAngle(), 10 * 0.25 * 0.005, 1e-12);
    juce::MouseEvent left (source, { 20.0f, 50.0f }, {}, 1.0f, 0, 0, 0, 0, &f.logo, &f.logo, t, { 20.0f, 40.0f }, t, 1, true);
    f.logo.mouseUp (left);
    f.logo.mouseDown (left);
    // Dragging further and further down on the left half must never tilt past -0.3.
    for (int i = 0; i < 400; ++i)
    {
        juce::MouseEvent far (source, { 20.0f, 50.0f + i * 10.0f }, {}, 1.0f, 0, 0, 0, 0, &f.logo, &f.logo, t, { 20.0f, 40.0f }, t, 1, true);
        f.logo.mouseDrag (far);
        EXPECT_GE (f.logo.getAngle(), -0.3);
    }
}

TEST (LogoComponent, RendersTheTitleAndReRendersOnALookChange)
{
    LogoFixture f;
    uitest::LookState look (false, true, 5);
    const auto img = uitest::snapshot (f.logo);
    testsupport::savePng (img, "logo.png");
    // More than 200 pixels within 30 of the text colour show that the title was drawn.
    EXPECT_GT (uitest::countNear (img, uitest::lookAndFeel().getScheme().textColour, 30), 200);
    EXPECT_FALSE (f.logo.isDirty());
    f.bus.post (events::kLookChanged, 0);
    // A look-change event on the logo's bus marks the logo dirty after a clean render.
    EXPECT_TRUE (f.logo.isDirty());
}
