#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "ui/Oscilloscope.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int kW = 230, kH = 105;
constexpr int kRing = solvane::OscilloscopeFeed::kRingSize;

struct ScopeFixture
{
    ScopeFixture() : feed (std::make_unique<solvane::OscilloscopeFeed>()), scope ("oscilloscope", &bus)
    {
        feed->clear();
        for (auto& p : params)
            p = 0.0;
        scope.setLookAndFeel (&uitest::lookAndFeel());
        scope.setBounds (0, 0, kW, kH);
        scope.setParameters (params);
        scope.setFeed (feed.get());
        scope.setBlur (false);
    }
    ~ScopeFixture() { scope.setLookAndFeel (nullptr); }

    // A sine of the given period, newest sample at writeIndex.
    void fillSine (double period, float amplitude, int writeIndex)
    {
        for (int i = 0; i < kRing; ++i)
            feed->outputRing[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / period);
        feed->writeIndex = writeIndex;
    }

    void cycleTo (int mode)
    {
        while (scope.getMode() != mode)
            scope.mouseDown (uitest::mouseEvent (scope, 5, 5));
    }

    EventAggregator bus { "scope bus" };
    std::unique_ptr<solvane::OscilloscopeFeed> feed;
    solvane::ParameterValue params[solvane::kNumParameters];
    Oscilloscope scope;
};

struct Recorder : EventListener
{
    Recorder() : EventListener ("Recorder") {}
    void onEvent (int id, int) override { ids.push_back (id); }
    std::vector<int> ids;
};

// Row of the trace's brightest pixel in a column (the 1-px core is 0xFFC8C8DC).
int traceRow (const juce::Image& img, int x)
{
    int best = -1, bestValue = -1;
    for (int y = 0; y < img.getHeight(); ++y)
    {
        const auto c = img.getPixelAt (x, y);
        const int v = c.getAlpha() + c.getRed();
        if (v > bestValue)
        {
            bestValue = v;
            best = y;
        }
    }
    return best;
}
} // namespace

TEST (Oscilloscope, FiveClicksCycleTheModeTexts)
{
    ScopeFixture f;
    Recorder r;
    f.bus.addListener (events::kScopeModeCycled, &r);
    EXPECT_EQ (f.scope.getMode(), Oscilloscope::triggerByOsc1);
    EXPECT_TRUE (f.scope.getModeText().isEmpty());
    const char* expected[] = { "pause", "vumeter", "no trigger", "trigger", "trigger by osc 1" };
    for (const char* text : expected)
    {
        f.scope.mouseDown (uitest::mouseEvent (f.scope, 5, 5));
        EXPECT_EQ (f.scope.getModeText(), juce::String (text));
    }
    EXPECT_EQ (f.scope.getMode(), Oscilloscope::triggerByOsc1);
    EXPECT_EQ (r.ids.size(), 5u);
    f.bus.removeListener (&r);
}

TEST (Oscilloscope, ASineShowsASine)
{
    ScopeFixture f;
    constexpr double kPeriod = 100.0;
    constexpr float kAmplitude = 0.5f;
    f.fillSine (kPeriod, kAmplitude, 50000);
    f.cycleTo (Oscilloscope::noTrigger);
    const auto img = uitest::snapshot (f.scope);
    testsupport::savePng (img, "oscilloscope-sine.png");
    EXPECT_EQ (f.scope.getSamplesPerPixel(), 1);

    // Window start n = w - f with f = s W; pixel i shows sample n + i.
    const int n = 50000 - kW;
    int checked = 0;
    for (int i = 2; i < kW - 2; i += 3)
    {
        const float sample = f.feed->outputRing[n + i];
        const int expectedRow = (int) ((int) (0.8 * kH) * sample + kH / 2.0f - 1.0f);
        EXPECT_NEAR (traceRow (img, i), expectedRow, 2) << "column " << i;
        ++checked;
    }
    EXPECT_GT (checked, 70);
}

TEST (Oscilloscope, ZoomFollowsParameter36)
{
    ScopeFixture f;
    f.fillSine (100.0, 0.5f, 1000);
    for (auto [v, s] : { std::pair<double, int> { 0.0, 1 }, { 1.0, 301 }, { 0.5, 76 } })
    {
        f.params[solvane::param::oscilloscopeMode] = v;
        uitest::snapshot (f.scope);
        EXPECT_EQ (f.scope.getSamplesPerPixel(), s) << v;
    }
}

TEST (Oscilloscope, PeriodAlignedWindowStartsOnAMultipleOfThePeriod)
{
    ScopeFixture f;
    f.feed->writeIndex = 12345;
    f.scope.setPeriod (100.0);
    EXPECT_EQ (f.scope.getMode(), Oscilloscope::triggerByOsc1);
    const int start = f.scope.findWindowStart (*f.feed, kW, 1);
    EXPECT_EQ (start, 12345 - kW - 45);
}

TEST (Oscilloscope, TriggerFindsAFallingSampleNearZero)
{
    ScopeFixture f;
    f.cycleTo (Oscilloscope::trigger);
    // Silence except one falling step through zero well inside the ring.
    for (int i = 0; i < kRing; ++i)
        f.feed->outputRing[i] = 0.5f;
    constexpr int kWrite = 100000, kMark = 90000;
    for (int i = kMark + 1; i <= kWrite; ++i)
        f.feed->outputRing[i] = -0.5f;
    f.feed->outputRing[kMark] = 0.005f; // above the next sample and the (negative) average behind it
    f.feed->writeIndex = kWrite;
    EXPECT_EQ (f.scope.findWindowStart (*f.feed, kW, 1), kMark - 5);
    EXPECT_EQ (f.scope.findWindowStart (*f.feed, 2 * kW, 2), kMark - 10);

    // Nothing near zero: the newest samples, as without trigger.
    f.feed->outputRing[kMark] = 0.5f;
    EXPECT_EQ (f.scope.findWindowStart (*f.feed, kW, 1), kWrite - kW);
}

TEST (Oscilloscope, PauseShowsAFrozenCopyUntilTheNextClick)
{
    ScopeFixture f;
    f.fillSine (100.0, 0.5f, 20000);
    f.feed->peakLeft = 0.3f;
    f.cycleTo (Oscilloscope::pause);
    ASSERT_NE (f.scope.getDisplayedFeed(), f.feed.get());
    const auto before = uitest::snapshot (f.scope);
    // The sound goes on: the live ring changes, the picture does not.
    for (int i = 0; i < kRing; ++i)
        f.feed->outputRing[i] = -f.feed->outputRing[i];
    f.feed->writeIndex = 20037;
    const auto during = uitest::snapshot (f.scope);
    for (int x = 1; x < kW; x += 7)
        EXPECT_EQ (traceRow (before, x), traceRow (during, x));
    EXPECT_FLOAT_EQ ((float) f.scope.getDisplayedFeed()->peakLeft, 0.3f);

    f.scope.mouseDown (uitest::mouseEvent (f.scope, 5, 5));
    EXPECT_EQ (f.scope.getDisplayedFeed(), f.feed.get());
}

TEST (Oscilloscope, MeterBarsMarkersAndBallistics)
{
    ScopeFixture f;
    f.cycleTo (Oscilloscope::vumeter);
    const auto& s = uitest::lookAndFeel().getScheme();
    f.feed->peakLeft = 0.5f;
    f.feed->peakRight = 2.0f; // clamped to 1
    f.feed->peakReset = 0;
    const auto img = uitest::snapshot (f.scope);
    testsupport::savePng (img, "oscilloscope-meter.png");
    EXPECT_EQ ((int) f.feed->peakReset, 1);
    EXPECT_FLOAT_EQ (f.scope.getShownLevel (0), 0.5f);
    EXPECT_FLOAT_EQ (f.scope.getShownLevel (1), 1.0f);

    const float leftX = 0.1f * kW + 10, rightX = 0.5f * kW + 10;
    EXPECT_TRUE (uitest::near (uitest::pixel (img, leftX, kH - 3), s.pointerColour));
    EXPECT_TRUE (uitest::near (uitest::pixel (img, leftX, kH * 0.5f + 3), s.pointerColour));
    EXPECT_EQ (uitest::pixel (img, leftX, kH * 0.5f - 6).getAlpha(), 0);
    EXPECT_TRUE (uitest::near (uitest::pixel (img, rightX, 3), s.pointerColour));
    // Peak marker: 1.5 px high, bottom edge at H (1 - 0.5)
    EXPECT_TRUE (uitest::near (uitest::pixel (img, leftX, kH * 0.5f - 1.0f), s.accentColour, 40));

    // Falling level: the first paint holds, then the bars follow the formulas.
    f.feed->peakLeft = 0.1f;
    f.feed->peakRight = 0.1f;
    float held = 0.5f, shown = 0.5f, marker = 0.5f;
    for (int frame = 1; frame <= 20; ++frame)
    {
        uitest::snapshot (f.scope);
        if (frame > 1)
        {
            held = 0.75f * held + 0.25f * 0.1f;
            shown = 0.25f * held + 0.75f * shown;
        }
        if (frame > 15)
            marker = 0.95f * marker + 0.05f * 0.1f;
        EXPECT_NEAR (f.scope.getShownLevel (0), shown, 1e-5) << "frame " << frame;
        EXPECT_NEAR (f.scope.getPeakMarker (0), marker, 1e-5) << "frame " << frame;
    }
}

TEST (Oscilloscope, ClipFlashFadesByATenthPerFrame)
{
    ScopeFixture f;
    f.fillSine (100.0, 0.1f, 5000);
    f.scope.flashClip();
    const auto img = uitest::snapshot (f.scope);
    EXPECT_GT (img.getPixelAt (kW / 2, 10).getRed(), 150);
    EXPECT_NEAR (f.scope.getClipFlash(), 0.9f, 1e-6);
    for (int i = 0; i < 50; ++i)
        uitest::snapshot (f.scope);
    EXPECT_LT (f.scope.getClipFlash(), 0.01f);
}

TEST (Oscilloscope, BlurKeepsFadingCopiesOfEarlierFrames)
{
    ScopeFixture f;
    f.scope.setBlur (true);
    f.cycleTo (Oscilloscope::noTrigger);
    f.fillSine (100.0, 0.5f, 50000);
    const auto first = uitest::snapshot (f.scope);
    // Next frame shows the inverted sine; the old trace is still there at 3/5 alpha.
    for (int i = 0; i < kRing; ++i)
        f.feed->outputRing[i] = -f.feed->outputRing[i];
    const auto second = uitest::snapshot (f.scope);
    const int x = 25; // sample 49795 + 25 -> peak of the sine
    const int oldRow = traceRow (first, x);
    const auto oldPixel = first.getPixelAt (x, oldRow);
    const auto faded = second.getPixelAt (x, oldRow);
    EXPECT_NEAR (faded.getAlpha(), oldPixel.getAlpha() * 3 / 5, 2);
    EXPECT_NE (traceRow (second, x), oldRow);
}

TEST (Oscilloscope, DrawsNothingWithoutParametersOrFeed)
{
    Oscilloscope scope ("o", nullptr);
    scope.setLookAndFeel (&uitest::lookAndFeel());
    scope.setBounds (0, 0, kW, kH);
    scope.setBlur (false);
    const auto img = uitest::snapshot (scope);
    scope.setLookAndFeel (nullptr);
    EXPECT_EQ (uitest::countNear (img, juce::Colours::transparentBlack, 0), kW * kH);
}

// The repaint timer asks the scope before each frame: it wants one while the
// picture can change and none once it would only draw the same pixels again.
TEST (Oscilloscope, WantsFramesOnlyWhileThePictureChanges)
{
    ScopeFixture f;
    f.scope.setBlur (true);
    auto framesUntilQuiet = [&f] (int limit) {
        for (int n = 0; n < limit; ++n)
        {
            if (! f.scope.wantsFrame())
                return n;
            uitest::snapshot (f.scope);
        }
        return limit;
    };
    // A block of silence written after each frame, as a running host does.
    auto writeBlock = [&f] (float amplitude, int length) {
        int w = f.feed->writeIndex;
        for (int i = 0; i < length; ++i)
        {
            w = (w + 1) % kRing;
            f.feed->outputRing[w] = amplitude * (float) std::sin (0.05 * i);
        }
        f.feed->writeIndex = w;
    };

    // The first look at the feed and the fade of the blurred image: a dozen frames.
    const int settling = framesUntilQuiet (100);
    EXPECT_GE (settling, Oscilloscope::kBlurSettleFrames);
    EXPECT_LE (settling, Oscilloscope::kBlurSettleFrames + 2);

    // Silence keeps coming, but the ring holds nothing audible: no frames.
    for (int i = 0; i < 10; ++i)
    {
        writeBlock (0.0f, 1470);
        EXPECT_FALSE (f.scope.wantsFrame()) << "block " << i;
    }
    // Below a pixel's worth too.
    writeBlock (0.5f * Oscilloscope::kInaudible, 1470);
    EXPECT_FALSE (f.scope.wantsFrame());

    // Sound: frames on every block, and while it is still in the ring.
    writeBlock (0.5f, 1470);
    EXPECT_TRUE (f.scope.wantsFrame());
    uitest::snapshot (f.scope);
    writeBlock (0.0f, 1470);
    EXPECT_TRUE (f.scope.wantsFrame()) << "the sound is still in the ring";
    uitest::snapshot (f.scope);
    // The host stops calling: the same samples, no new picture once settled.
    EXPECT_LE (framesUntilQuiet (100), Oscilloscope::kBlurSettleFrames + 1);
    // Silence pushes the sound out of the four-second ring: then quiet.
    int frames = 0;
    for (int written = 0; written < kRing + 2 * 1470; written += 1470)
    {
        writeBlock (0.0f, 1470);
        if (f.scope.wantsFrame())
        {
            ++frames;
            uitest::snapshot (f.scope);
        }
    }
    EXPECT_GT (frames, 100);
    EXPECT_LE (framesUntilQuiet (100), Oscilloscope::kBlurSettleFrames) << "then only the blur settles";
    writeBlock (0.0f, 1470);
    EXPECT_FALSE (f.scope.wantsFrame());

    // Zoom, mode and clip flash each change the picture.
    f.params[solvane::param::oscilloscopeMode] = 0.5;
    EXPECT_TRUE (f.scope.wantsFrame());
    framesUntilQuiet (100);
    f.scope.flashClip();
    EXPECT_TRUE (f.scope.wantsFrame());
    EXPECT_LT (framesUntilQuiet (200), 200);
    f.scope.cycleMode();
    EXPECT_TRUE (f.scope.wantsFrame());
    EXPECT_LT (framesUntilQuiet (200), 200);

    // Paused: new sound in the live feed leaves the frozen picture alone.
    f.cycleTo (Oscilloscope::pause);
    framesUntilQuiet (100);
    writeBlock (0.5f, 1470);
    EXPECT_FALSE (f.scope.wantsFrame());

    // The meter moves until its bars and markers rest on the level.
    f.cycleTo (Oscilloscope::vumeter);
    f.feed->peakLeft = 0.8f;
    f.feed->peakRight = 0.6f;
    EXPECT_TRUE (f.scope.wantsFrame());
    uitest::snapshot (f.scope);
    f.feed->peakLeft = 0.0f;
    f.feed->peakRight = 0.0f;
    const int falling = framesUntilQuiet (2000);
    EXPECT_GT (falling, 30) << "the markers hold, then fall";
    EXPECT_LT (falling, 2000);
}
