#pragma once
#include "core/Relaxed.h"
#include "ui/ColourScheme.h"
#include "ui/EditorPoint.h"
#include "ui/SplinePointList.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EventAggregator;
class ParameterShower;

// Called by PointInfoTimer when the mouse has rested on a point.
class PointInfoTimerListener
{
public:
    virtual ~PointInfoTimerListener() = default;
    virtual void pointInfoTimerFired() = 0;
};

// One-shot: calls its listener once, then stops.
class PointInfoTimer : public juce::Timer
{
public:
    explicit PointInfoTimer (PointInfoTimerListener& l) : listener (l) {}
    void timerCallback() override
    {
        stopTimer();
        listener.pointInfoTimerFired();
    }

private:
    PointInfoTimerListener& listener;
};

class SplineOscillatorEditor;

// Batches the parameter writes of the speed knob: the first trigger writes
// after 50 ms, triggers meanwhile write once more 100 ms later.
class UpdateParamsFromPointsTimer : public juce::Timer
{
public:
    explicit UpdateParamsFromPointsTimer (SplineOscillatorEditor& e) : editor (e) {}
    void trigger (EditorPoint* list);
    void timerCallback() override;
    bool isPending() const noexcept { return pending; }

private:
    SplineOscillatorEditor& editor;
    EditorPoint* list = nullptr;
    bool pending = false;
};

// The waveform editor of oscillator 4: up to 16 points joined by linear,
// quadratic or cubic segments, each element optionally modulated along one
// axis, written into parameters 90 to 569. The points and their rules are a
// SplinePointList; this component draws them, turns the mouse and the menus
// into edits of the list and tells the bus when the parameters changed.
class SplineOscillatorEditor : public juce::Component,
                               public PointInfoTimerListener,
                               public juce::Slider::Listener,
                               private SplinePointList::RemovalListener
{
public:
    static constexpr int kMaxPoints = SplinePointList::kMaxPoints;
    static constexpr int kFirstParameter = SplinePointList::kFirstParameter, kBlockSize = SplinePointList::kBlockSize;

    enum MenuIds
    {
        modulateOff = 1,
        modulateHorizontal = 2,
        modulateVertical = 3,
        deleteItem = 4,
        firstWave = 11,
        firstMode = 21,
        firstNoteSpeed = 123,
        firstBeatSpeed = 223,
        hertzSpeed = 300,
        addLinear = 1000,
        addQuadratic = 1001,
        addCubic = 1002,
        normalize = 2000,
        randomize = 2001
    };

    SplineOscillatorEditor (const juce::String& name, EventAggregator* eventBus, const ColourScheme* scheme,
                            solvane::ParameterValue* parameters);
    ~SplineOscillatorEditor() override;

    void setParameters (solvane::ParameterValue* p) noexcept { points.setParameters (p); }
    void setScheme (const ColourScheme* s) noexcept { scheme = s; }
    void setParameterShower (ParameterShower* s) noexcept { shower = s; }
    void setSpeedKnob (juce::Slider* knob) noexcept { speedKnob = knob; }

    SplinePointList& getPoints() noexcept { return points; }
    EditorPoint* getFirstPoint() noexcept { return points.getFirstPoint(); }
    int countPoints() const noexcept { return points.countPoints(); }
    bool canAddPoint() const noexcept { return points.canAddPoint(); }
    EditorPoint* pointAt (int index) noexcept { return points.pointAt (index); }

    // Building and storing the list
    bool parametersHoldUsableSpline() const { return points.parametersHoldUsableSpline(); }
    void loadPointsFromParameters();
    void createDefaultSpline();
    void writePointsToParameters (EditorPoint* list);
    void ensureList();
    // Shows the points the parameters now hold (after a whole program was
    // applied); an edit in progress keeps its own list and writes it back.
    void reloadPoints();

    // Editing operations
    // Returns nullptr and changes nothing when the list is full.
    EditorPoint* insertPointAfter (EditorPoint* point, int kind) { return points.insertPointAfter (point, kind); }
    void deleteElement (EditorPoint* point, int element);
    void randomizePoint (EditorPoint* point) { points.randomizePoint (point); }
    void fitModulation (EditorPoint* point) { points.fitModulation (point); }
    bool checkPoints (EditorPoint* point) { return points.checkPoints (point); }
    void normalizeSpline();
    void randomizeSpline();
    void seedRandom (juce::int64 seed) { points.seedRandom (seed); }
    juce::String pointInfoText (EditorPoint* point) const;
    // What a screen reader reads as the editor's value: how many points, which
    // one is selected and where it sits (as its parameters store it, 0 to 1).
    juce::String pointsSummary();
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    static juce::String speedFractionText (double v);
    static double menuSpeed (int id); // the fraction an id of the speed submenus stands for

    // Menus: built for a point and element, answered through onSplineMenuResult.
    juce::PopupMenu buildPointMenu (EditorPoint* point, int element);
    juce::PopupMenu buildSplineMenu();
    void showPointMenu (EditorPoint* point, int element);
    void showSplineMenu();
    void setMenuTarget (EditorPoint* point, int element);
    void onSplineMenuResult (int id);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void sliderValueChanged (juce::Slider*) override;
    void pointInfoTimerFired() override;

    UpdateParamsFromPointsTimer& getUpdateTimer() noexcept { return updateTimer; }
    PointInfoTimer& getInfoTimer() noexcept { return infoTimer; }

private:
    void pointRemoved (EditorPoint* point) override;
    static int shownGroup (EditorPoint* p);

    SplinePointList points;
    const ColourScheme* scheme;
    EventAggregator* eventBus;
    ParameterShower* shower = nullptr;
    juce::Slider* speedKnob = nullptr;
    bool mouseInside = false;
    bool busy = false;
    EditorPoint* infoPoint = nullptr;
    UpdateParamsFromPointsTimer updateTimer;
    PointInfoTimer infoTimer;
};
