#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

class EventAggregator;

// The 50 x 40 envelope-stage curve control: dragging bends the curve between
// its start and end levels.
class SplineComponent : public juce::Slider
{
public:
    SplineComponent (const juce::String& name, EventAggregator* eventBus);

    float startLevel = 1.0f; // proportion of the height where the curve starts
    float endLevel = 0.0f;   // ... and ends
    bool locked = false;     // a locked control ignores the mouse

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Keyboard: see KeyboardControl.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;

private:
    EventAggregator* eventBus;
};
