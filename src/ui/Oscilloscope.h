#pragma once
#include "core/OscilloscopeFeed.h"
#include "core/Relaxed.h"
#include "ui/Colorable.h"
#include "ui/ComponentRepaintTimer.h"

#include <memory>

// Draws the plug-in's own output from the processor's feed: four trace modes
// (free, level trigger, aligned to oscillator 1's period, paused) or a
// two-bar level meter. A click cycles the mode. It asks for a frame only when
// its picture would change: new sound in the feed, a fade or flash still
// running, a meter still moving, another zoom or period.
class Oscilloscope : public Colorable, public FrameSource
{
public:
    enum Mode
    {
        noTrigger = 0,
        trigger = 1,
        triggerByOsc1 = 2,
        pause = 3,
        vumeter = 4,
        numModes = 5
    };
    static constexpr int kRingSize = solvane::OscilloscopeFeed::kRingSize;

    Oscilloscope (const juce::String& name, EventAggregator* eventBus);
    ~Oscilloscope() override;

    void setParameters (solvane::ParameterValue* p) noexcept { parameters = p; }
    void setFeed (solvane::OscilloscopeFeed* feed) noexcept;
    void setBlur (bool on) noexcept { blur = on; }
    bool getBlur() const noexcept { return blur; }
    void setPeriod (double p) noexcept { period = p; }
    double getPeriod() const noexcept { return period; }
    void flashClip() noexcept { clipFlash = 1.0f; }
    float getClipFlash() const noexcept { return clipFlash; }
    int getMode() const noexcept { return mode; }
    const juce::String& getModeText() const noexcept { return modeText; }
    int getSamplesPerPixel() const noexcept { return samplesPerPixel; }
    const solvane::OscilloscopeFeed* getDisplayedFeed() const noexcept { return displayedRing; }

    // Where the visible window of f samples starts in the ring for the current
    // mode (exposed for tests of the trigger search).
    int findWindowStart (const solvane::OscilloscopeFeed& feed, int f, int s) const;

    // Meter state (bar 0 left, bar 1 right)
    float getShownLevel (int bar) const noexcept { return meters[bar].shown; }
    float getPeakMarker (int bar) const noexcept { return meters[bar].marker; }

    static const char* modeName (int mode);

    // Samples this close to zero draw the same pixels as silence (the trace
    // is a fifth of the scope's height per unit, far below one pixel).
    static constexpr float kInaudible = 1.0e-5f;
    // Paints after the last change until the blurred image has faded out:
    // (3/5)^11 of a full channel is below one step.
    static constexpr int kBlurSettleFrames = 12;

    bool wantsFrame() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    // The next mode, as a click gives it.
    void cycleMode();
    // A button to a screen reader: pressing cycles the mode, the value is its name.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    struct Meter
    {
        float held = 0.0f, shown = 0.0f;
        int holdCounter = 0;
        float marker = 0.0f;
        int markerCounter = 0;
    };

    void drawScope (juce::Graphics&, int W, int H);
    void drawMeter (juce::Graphics&, int W, int H);
    void drawTrace (juce::Graphics&, int W, int H);
    void fadeBlurImage();
    bool pictureMoves();
    bool feedHasNewPicture();
    bool metersSettled() const;
    static void updateMeter (Meter&, float level, float holdKeep, float shownKeep);

    solvane::ParameterValue* parameters = nullptr;
    solvane::OscilloscopeFeed* liveRing = nullptr;
    solvane::OscilloscopeFeed* displayedRing = nullptr;
    std::unique_ptr<solvane::OscilloscopeFeed> frozenCopy; // 700 kB: made once, filled on pause
    int mode = triggerByOsc1;
    juce::String modeText;
    int samplesPerPixel = 1;
    double period = 100.0;
    float clipFlash = 0.0f;
    bool blur = true;
    juce::Image blurImage;
    bool rowPass = true;
    Meter meters[2];

    // What the last paint showed, and how far the feed has been looked at.
    int settleFrames = 0;
    bool feedMoved = false;
    double drawnZoom = -1.0, drawnPeriod = -1.0;
    int drawnMode = -1;
    std::int32_t observedWriteIndex = -1;
    int quietSamples = 0; // samples written since the last audible one
};
