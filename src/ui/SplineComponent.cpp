/*
 * Draws the curve control through SolvaneLookAndFeel, and gives a rotary slider a lock, a
 * double-click reset and keyboard focus handling. Painting needs the component's look and feel to
 * be SolvaneLookAndFeel. Keys and focus changes go to KeyboardControl.
 */
#include "ui/SplineComponent.h"

#include "ui/KeyboardControl.h"

#include "core/EventAggregator.h"
#include "ui/SolvaneLookAndFeel.h"

SplineComponent::SplineComponent (const juce::String& name, EventAggregator* bus) : juce::Slider (name), eventBus (bus)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
}

void SplineComponent::paint (juce::Graphics& g)
{
    if (auto* laf = dynamic_cast<SolvaneLookAndFeel*> (&getLookAndFeel()))
        laf->drawSplineCurve (g, *this);
    else if (eventBus != nullptr)
        EventAggregator::broadcastToAllBuses(); // the editors put our look back
}

void SplineComponent::mouseDown (const juce::MouseEvent& e)
{
    if (locked)
        return;
    if (e.getNumberOfClicks() >= 2)
    {
        // A double click sets the middle value 0.5, with an asynchronous notification, instead of
        // starting a drag.
        setValue (0.5, juce::sendNotificationAsync);
        repaint();
        return;
    }
    juce::Slider::mouseDown (e);
}

bool SplineComponent::keyPressed (const juce::KeyPress& key)
{
    // A locked control also refuses keys, so it can't be changed from the keyboard either.
    return ! locked && KeyboardControl::sliderKeyPressed (*this, key);
}

void SplineComponent::focusGained (FocusChangeType cause)
{
    KeyboardControl::focusGained (*this, cause);
}

void SplineComponent::focusLost (FocusChangeType)
{
    KeyboardControl::focusLost (*this);
}

void SplineComponent::paintOverChildren (juce::Graphics& g)
{
    KeyboardControl::paintFocusRing (g, *this);
}
