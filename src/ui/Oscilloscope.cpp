/*
 * Draws the output feed as a waveform or as two level meters, in modes that a click or an
 * accessibility press cycles through. The feed is read through displayedRing, which points at the
 * live feed or, in pause, at a copy taken when pause began. A frame timer asks wantsFrame whether
 * a repaint is worth it. paint then records what it drew, so the next check can tell whether
 * anything changed. With blur on, each frame is drawn over a faded copy of the earlier ones.
 */
#include "ui/Oscilloscope.h"

#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "ui/ReadOnlyTextValue.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace
{
constexpr const char* kModeNames[] = { "no trigger", "trigger", "trigger by osc 1", "pause", "vumeter" };

constexpr float kClipFlashVisible = 0.01f, kClipFlashDecay = 0.9f, kClipCorner = 15.0f;
constexpr float kClipAlphaScale = 200.0f;
constexpr int kFadeNumerator = 3, kFadeDenominator = 5; // persistence of the blurred image per frame

constexpr float kMinLevel = 0.01f;
constexpr int kHoldFrames = 1, kMarkerHoldFrames = 15;
constexpr float kMarkerKeep = 0.95f;
constexpr float kBarLeft = 0.1f, kBarRight = 0.5f, kBarWidth = 0.4f;
constexpr float kMarkerHeight = 1.5f;

constexpr int kZoomRange = 300;         // samples per pixel = 1 + trunc(300 v^2)
constexpr int kTriggerLead = 5;         // pixels shown before the trigger point
constexpr float kTriggerWindow = 0.01f; // a trigger sample lies this close to zero
constexpr float kAverageNew = 0.07f, kAverageKeep = 0.93f;
constexpr float kTraceHeight = 0.8f;

struct TraceStroke
{
    float width;
    juce::uint32 colour;
};
constexpr TraceStroke kTraceStrokes[] = { { 4.0f, 0x408CA0DC }, { 2.0f, 0x60A0B4DC }, { 1.0f, 0xFFC8C8DC } };

// Maps any index, negative ones included, into the ring: -1 becomes the last slot.
int wrap (long long i)
{
    const long long m = solvane::OscilloscopeFeed::kRingSize;
    return (int) (((i % m) + m) % m);
}
} // namespace

Oscilloscope::Oscilloscope (const juce::String& name, EventAggregator* bus)
    : Colorable (name, bus), frozenCopy (std::make_unique<solvane::OscilloscopeFeed>())
{
    frozenCopy->clear();
}

Oscilloscope::~Oscilloscope() = default;

const char* Oscilloscope::modeName (int m)
{
    return m >= 0 && m < numModes ? kModeNames[m] : "";
}

void Oscilloscope::setFeed (solvane::OscilloscopeFeed* feed) noexcept
{
    liveRing = feed;
    // While paused, the frozen copy stays on screen and only the live pointer is updated.
    if (mode != pause)
        displayedRing = feed;
}

void Oscilloscope::mouseDown (const juce::MouseEvent&)
{
    cycleMode();
}

std::unique_ptr<juce::AccessibilityHandler> Oscilloscope::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { cycleMode(); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyTextValue> ([this] { return juce::String (modeName (mode)); }) });
}

void Oscilloscope::cycleMode()
{
    mode = (mode + 1) % numModes;
    modeText = modeName (mode);
    // Pause copies the samples, write position and peaks once, so the picture stays still while
    // the live ring goes on filling.
    if (mode == pause && liveRing != nullptr)
    {
        std::copy (std::begin (liveRing->outputRing), std::end (liveRing->outputRing), std::begin (frozenCopy->outputRing));
        frozenCopy->writeIndex = (std::int32_t) liveRing->writeIndex;
        frozenCopy->peakLeft = (float) liveRing->peakLeft;
        frozenCopy->peakRight = (float) liveRing->peakRight;
        displayedRing = frozenCopy.get();
    }
    else
        displayedRing = liveRing;
    repaint();
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kScopeModeCycled, 0);
}

//==============================================================================
bool Oscilloscope::wantsFrame()
{
    if (parameters == nullptr || displayedRing == nullptr || liveRing == nullptr)
        return false;
    // settleFrames keeps frames coming after the picture stops, so the blur trails can fade out.
    return pictureMoves() || settleFrames > 0;
}

bool Oscilloscope::pictureMoves()
{
    // The feed is looked at on every tick, so a sound that starts while the
    // picture is settling is not mistaken for an old one later.
    if (feedHasNewPicture())
        feedMoved = true;
    // Anything that differs from the last painted frame counts as movement, as does a clip flash
    // still above 0.01.
    bool moves = mode != drawnMode || (double) parameters[solvane::param::oscilloscopeMode] != drawnZoom
                 || period != drawnPeriod || clipFlash > kClipFlashVisible;
    if (mode == vumeter)
        moves = moves || ! metersSettled();
    else if (displayedRing == liveRing)
        moves = moves || feedMoved;
    return moves;
}

bool Oscilloscope::feedHasNewPicture()
{
    const std::int32_t w = liveRing->writeIndex;
    if (observedWriteIndex < 0)
    {
        // First look: how long the ring has been quiet, walking back from its newest sample.
        observedWriteIndex = w;
        quietSamples = 0;
        while (quietSamples < kRingSize && std::abs ((float) liveRing->outputRing[wrap ((long long) w - quietSamples)]) <= kInaudible)
            ++quietSamples;
        return true;
    }
    if (w == observedWriteIndex)
        return false;
    // Only the samples written since the last look are scanned. One audible sample resets the
    // quiet count; otherwise the count grows by the number of new samples and stops at the ring
    // size.
    const int fresh = wrap ((long long) w - observedWriteIndex);
    bool audible = false;
    for (int n = 1; n <= fresh && ! audible; ++n)
        audible = std::abs ((float) liveRing->outputRing[wrap ((long long) observedWriteIndex + n)]) > kInaudible;
    observedWriteIndex = w;
    quietSamples = audible ? 0 : juce::jmin (kRingSize, quietSamples + fresh);
    // While any audible sample is left in the ring, some mode may show it moving.
    return quietSamples < kRingSize;
}

bool Oscilloscope::metersSettled() const
{
    const float levels[2] = { juce::jlimit (kMinLevel, 1.0f, (float) displayedRing->peakLeft),
                              juce::jlimit (kMinLevel, 1.0f, (float) displayedRing->peakRight) };
    // All three values of both bars must lie within 0.0001 of the current level, so the meters
    // keep asking for frames until their decay has finished.
    constexpr float still = 1.0e-4f;
    for (int b = 0; b < 2; ++b)
        if (std::abs (meters[b].shown - levels[b]) > still || std::abs (meters[b].held - levels[b]) > still
            || std::abs (meters[b].marker - levels[b]) > still)
            return false;
    return true;
}

void Oscilloscope::paint (juce::Graphics& g)
{
    if (parameters == nullptr || displayedRing == nullptr || liveRing == nullptr)
        return;
    const bool moves = pictureMoves();
    // The drawn state is recorded before drawing, so the next pictureMoves compares against this
    // frame.
    feedMoved = false;
    drawnMode = mode;
    drawnZoom = parameters[solvane::param::oscilloscopeMode];
    drawnPeriod = period;
    // Movement with blur restarts the settle count; otherwise it counts down by one per paint and
    // stops at 0.
    settleFrames = moves && blur ? kBlurSettleFrames : juce::jmax (0, settleFrames - 1);
    const int W = getWidth(), H = getHeight();
    if (! blur)
    {
        drawScope (g, W, H);
        return;
    }
    // A new size gives a new, cleared image, so trails of the old size are dropped.
    if (! blurImage.isValid() || blurImage.getWidth() != W || blurImage.getHeight() != H)
        blurImage = juce::Image (juce::Image::ARGB, juce::jmax (1, W), juce::jmax (1, H), true);
    fadeBlurImage();
    {
        juce::Graphics ig (blurImage);
        drawScope (ig, W, H);
    }
    g.drawImageAt (blurImage, 0, 0);
}

void Oscilloscope::fadeBlurImage()
{
    // Pixels are stored premultiplied: scaling all four channels fades the
    // alpha while the colour stays what it was.
    juce::Image::BitmapData bits (blurImage, juce::Image::BitmapData::readWrite);
    auto fade = [&bits] (int x, int y) {
        auto* p = bits.getPixelPointer (x, y);
        for (int c = 0; c < 4; ++c)
            p[c] = (juce::uint8) (p[c] * kFadeNumerator / kFadeDenominator);
    };
    if (rowPass)
    {
        for (int y = 0; y < bits.height; ++y)
            for (int x = 0; x < bits.width; ++x)
                fade (x, y);
    }
    else
    {
        for (int x = 0; x < bits.width; ++x)
            for (int y = 0; y < bits.height; ++y)
                fade (x, y);
    }
    rowPass = ! rowPass;
}

void Oscilloscope::drawScope (juce::Graphics& g, int W, int H)
{
    if (clipFlash > kClipFlashVisible)
    {
        // The flash starts at alpha 200 × clipFlash and loses a tenth per drawn frame; from 1 it
        // falls below the 0.01 cut-off after 44 frames.
        g.setColour (juce::Colours::red.withAlpha ((juce::uint8) (int) (kClipAlphaScale * clipFlash)));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, kClipCorner);
        clipFlash *= kClipFlashDecay;
    }
    if (mode == vumeter)
        drawMeter (g, W, H);
    else
        drawTrace (g, W, H);
}

void Oscilloscope::updateMeter (Meter& m, float level, float holdKeep, float shownKeep)
{
    // A higher level lifts held and shown to it at once. Otherwise, after holding for one frame,
    // held moves a share (1 - holdKeep) toward the level, and shown follows held, keeping
    // shownKeep of itself.
    if (level > m.held)
    {
        m.held = m.shown = level;
        m.holdCounter = 0;
    }
    else if (++m.holdCounter > kHoldFrames)
    {
        m.held = holdKeep * m.held + (1.0f - holdKeep) * level;
        m.shown = (1.0f - shownKeep) * m.held + shownKeep * m.shown;
    }

    // The marker holds a peak for 15 frames, then each frame keeps 95%: a marker at 0.8 over a
    // level of 0.1 moves to 0.95 × 0.8 + 0.05 × 0.1 = 0.765.
    if (level > m.marker)
    {
        m.marker = level;
        m.markerCounter = 0;
    }
    else if (++m.markerCounter > kMarkerHoldFrames)
        m.marker = kMarkerKeep * m.marker + (1.0f - kMarkerKeep) * level;
}

void Oscilloscope::drawMeter (juce::Graphics& g, int Wi, int Hi)
{
    const float W = (float) Wi, H = (float) Hi;
    // Levels are clamped to [0.01, 1], so a silent feed still leaves a thin bar.
    const float l = juce::jlimit (kMinLevel, 1.0f, (float) displayedRing->peakLeft);
    const float r = juce::jlimit (kMinLevel, 1.0f, (float) displayedRing->peakRight);
    // The two bars fall at slightly different rates, so a centred sound still
    // shows two lively bars.
    updateMeter (meters[0], l, 0.75f, 0.75f);
    updateMeter (meters[1], r, 0.7f, 0.7f);

    const auto& colours = getScheme();
    g.setColour (colours.pointerColour);
    // Bars grow up from the bottom, each 0.4 of the width, starting at 0.1 and 0.5 of it and
    // nudged a unit apart; the markers are 1.5-unit lines a little narrower than the bars.
    g.fillRect (juce::Rectangle<float> (kBarLeft * W - 1.0f, H - H * meters[0].shown, kBarWidth * W, H * meters[0].shown));
    g.fillRect (juce::Rectangle<float> (kBarRight * W + 1.0f, H - H * meters[1].shown, kBarWidth * W, H * meters[1].shown));

    g.setColour (colours.accentColour);
    g.fillRect (juce::Rectangle<float> (kBarLeft * W + 1.0f, H * (1.0f - meters[0].marker) - kMarkerHeight, kBarWidth * W - 4.0f, kMarkerHeight));
    g.fillRect (juce::Rectangle<float> (kBarRight * W + 3.0f, H * (1.0f - meters[1].marker) - kMarkerHeight, kBarWidth * W - 4.0f, kMarkerHeight));

    displayedRing->peakReset = 1;
}

int Oscilloscope::findWindowStart (const solvane::OscilloscopeFeed& feed, int f, int s) const
{
    const int w = feed.writeIndex;
    // Without a trigger the window ends at the newest sample: it starts f samples before the write
    // index.
    const int newestWindow = wrap ((long long) w - f);
    if (mode == triggerByOsc1)
    {
        const long long p = std::llround (period);
        // Aligns the window to whole periods of osc 1: with w = 1000, period 96 and f = 500, w %
        // 96 = 40 gives a start of 1000 - 500 - 40 = 460.
        return p > 0 ? wrap ((long long) w - f - (w % p)) : newestWindow;
    }
    if (mode != trigger)
        return newestWindow;

    // Walk back from f - 5s samples before the newest for a falling sample near
    // zero that lies above the running average of what came after it.
    long long i = (long long) w - (f - kTriggerLead * s);
    float after = 1.0f, average = 0.0f;
    for (int n = 0; n < kRingSize; ++n, --i)
    {
        const float x = feed.outputRing[wrap (i)];
        // Walking back in time, x > after means the next, newer sample is lower, so the signal
        // falls through the trigger point.
        if (std::abs (x) < kTriggerWindow && x > after && x > average)
            return wrap (i - (long long) kTriggerLead * s);
        average = kAverageNew * x + kAverageKeep * average;
        after = x;
    }
    return newestWindow;
}

void Oscilloscope::drawTrace (juce::Graphics& g, int W, int H)
{
    const double v = parameters[solvane::param::oscilloscopeMode];
    // E.g. a zoom value of 0.5 gives 1 + (int) 75 = 76 samples per pixel; 0 gives 1 and 1 gives
    // 301.
    samplesPerPixel = 1 + (int) (kZoomRange * v * v);
    const int s = samplesPerPixel;
    const int start = findWindowStart (*displayedRing, s * W, s);

    juce::Path trace;
    const int amplitude = (int) (kTraceHeight * (float) H);
    for (int i = 1; i < W; ++i)
    {
        const float sample = displayedRing->outputRing[wrap ((long long) start + (long long) i * s)];
        // Snapped to whole pixels around the middle; a sample of 1 lies 0.8 of the height from it.
        const float y = (float) (int) ((float) amplitude * sample + (float) H / 2.0f - 1.0f);
        if (i == 1)
            trace.startNewSubPath ((float) i, y);
        else
            trace.lineTo ((float) i, y);
    }
    // Widest stroke first, so the narrower ones are drawn over it.
    for (const auto& stroke : kTraceStrokes)
    {
        g.setColour (juce::Colour (stroke.colour));
        g.strokePath (trace, juce::PathStrokeType (stroke.width));
    }
}
