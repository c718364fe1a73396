#include "ui/TamoJuceKnob.h"

#include "ui/KeyboardControl.h"

namespace
{
constexpr double kDoubleClickValue = 0.5;
constexpr float kDisabledAlpha = 0.5f;
} // namespace

TamoJuceKnob::TamoJuceKnob (const juce::String& name, bool centre) : juce::Slider (name), drawFromCentre (centre)
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
}

void TamoJuceKnob::mouseDown (const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() >= 2)
    {
        setValue (kDoubleClickValue, juce::sendNotificationAsync);
        repaint();
        return;
    }
    // Move away and back: the value ends where it was, but the listeners still
    // get a change message carrying it.
    const double v = getValue();
    if (v == 0.0)
    {
        setValue (1.0, juce::sendNotificationAsync);
        setValue (0.0, juce::sendNotificationAsync);
    }
    else
        setValue (0.0, juce::sendNotificationAsync);
    setValue (v, juce::sendNotificationAsync);
    juce::Slider::mouseDown (e);
    // The range does not stop at its end, so the framework wraps a press on a
    // knob at its maximum to the minimum before the mouse has moved.
    if (v == getMaximum() && getValue() == getMinimum())
        setValue (v, juce::sendNotificationAsync);
}

void TamoJuceKnob::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : kDisabledAlpha);
    juce::Slider::enablementChanged();
}

bool TamoJuceKnob::keyPressed (const juce::KeyPress& key)
{
    return KeyboardControl::sliderKeyPressed (*this, key);
}

void TamoJuceKnob::focusGained (FocusChangeType cause)
{
    KeyboardControl::focusGained (*this, cause);
}

void TamoJuceKnob::focusLost (FocusChangeType)
{
    KeyboardControl::focusLost (*this);
}

void TamoJuceKnob::paintOverChildren (juce::Graphics& g)
{
    KeyboardControl::paintFocusRing (g, *this);
}
