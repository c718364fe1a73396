#pragma once
#include "ui/ColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// What the keyboard does to a focused control of a page, shared by the knob,
// the slider, the curve control and the option selector:
// - arrows move by one step of the control (a hundredth of the range for a
//   fine one), page up/down by a tenth (at least one step), home/end go to the ends;
// - digits typed on a control whose value text holds a number, then return,
//   set the value whose text shows the nearest number; escape drops them;
// - the focus ring is drawn only when the focus came by the keyboard, so the
//   mouse-driven page looks as it always has.
namespace KeyboardControl
{
constexpr int kPageFraction = 10, kFineArrowFraction = 100;

// A slider's value after a navigation key, or none for another key.
std::optional<double> navigate (const juce::Slider& slider, const juce::KeyPress& key);
// Handles the keys above for a slider; false for any other key.
bool sliderKeyPressed (juce::Slider& slider, const juce::KeyPress& key);

// The value in [0, 1] whose text shows the number nearest the typed one, or
// none when the control's texts hold no number.
std::optional<double> valueForTypedNumber (juce::Slider& slider, const juce::String& typed);

// A navigation key was used on the focused control: from now on its ring shows.
void markKeyboardUse (juce::Component& c);
void focusGained (juce::Component& c, juce::Component::FocusChangeType cause);
void focusLost (juce::Component& c);
bool showsFocusRing (const juce::Component& c);
// Draws the ring over the control's edge while it shows.
void paintFocusRing (juce::Graphics& g, juce::Component& c);
// The ring itself: the scheme's text colour with an opaque shadow line inside,
// so one of the two stands out from any panel of any colour set.
void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, const ColourScheme& scheme);
} // namespace KeyboardControl
