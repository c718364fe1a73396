#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A rotary control. A single click re-sends the unchanged value to the
// listeners (so the page shows it); a double click returns to the middle.
class TamoJuceKnob : public juce::Slider
{
public:
    TamoJuceKnob (const juce::String& name, bool drawFromCentre);

    // The value arc grows from the middle of the range instead of its start.
    bool isDrawnFromCentre() const noexcept { return drawFromCentre; }

    void mouseDown (const juce::MouseEvent&) override;
    void enablementChanged() override;

    // Keyboard: see KeyboardControl.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;

private:
    bool drawFromCentre;
};
