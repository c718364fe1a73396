/*
 * A linear slider whose double click restores its default: half way for a centred slider and the
 * start otherwise. Keyboard handling, focus and the focus ring all go through KeyboardControl.
 */
#include "ui/TamoJuceSlider.h"

#include "ui/KeyboardControl.h"

TamoJuceSlider::TamoJuceSlider (const juce::String& name, bool centre)
    : juce::Slider (name), drawFromCentre (centre), defaultValue (centre ? 0.5 : 0.0)
{
    setSliderStyle (juce::Slider::LinearHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
}

void TamoJuceSlider::paint (juce::Graphics& g)
{
    // Uses the proportion of length, with the range's skew applied, not the raw value. For
    // example, at 0.25 of the length on a 200 px slider, the thumb is drawn at x = 50.
    const float proportion = (float) valueToProportionOfLength (getValue());
    getLookAndFeel().drawLinearSlider (g, 0, 0, getWidth(), getHeight(), (float) getWidth() * proportion, 0.0f,
                                       (float) getWidth(), getSliderStyle(), *this);
}

void TamoJuceSlider::mouseDown (const juce::MouseEvent& e)
{
    // Returning here skips the normal press, so a double click does not also start a drag.
    if (e.getNumberOfClicks() >= 2)
    {
        setValue (defaultValue, juce::sendNotificationAsync);
        repaint();
        return;
    }
    juce::Slider::mouseDown (e);
}

bool TamoJuceSlider::keyPressed (const juce::KeyPress& key)
{
    return KeyboardControl::sliderKeyPressed (*this, key);
}

void TamoJuceSlider::focusGained (FocusChangeType cause)
{
    KeyboardControl::focusGained (*this, cause);
}

void TamoJuceSlider::focusLost (FocusChangeType)
{
    KeyboardControl::focusLost (*this);
}

void TamoJuceSlider::paintOverChildren (juce::Graphics& g)
{
    KeyboardControl::paintFocusRing (g, *this);
}
