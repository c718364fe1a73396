#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A thin horizontal control; a double click returns it to its default value
// (the middle for a centred slider, else the start).
class TamoJuceSlider : public juce::Slider
{
public:
    TamoJuceSlider (const juce::String& name, bool drawFromCentre);

    bool isDrawnFromCentre() const noexcept { return drawFromCentre; }
    double getDefaultValue() const noexcept { return defaultValue; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Keyboard: see KeyboardControl.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;

private:
    bool drawFromCentre;
    double defaultValue;
};
