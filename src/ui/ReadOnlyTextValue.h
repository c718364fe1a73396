#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

// What a screen reader reads as the value of a display that cannot be set
// (a status text, the scope's mode, the spline's points), asked for anew each time.
class ReadOnlyTextValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyTextValue (std::function<juce::String()> readText) : read (std::move (readText)) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return read(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> read;
};
