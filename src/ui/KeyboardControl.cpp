/*
 * Gives sliders keyboard control. Arrow, page, home and end keys move the value. Typed digits
 * collect in a buffer kept in the component's properties, and Return picks the position whose
 * shown text is nearest the typed number. The focus handlers and sliderKeyPressed set or clear a
 * second property that decides whether paintFocusRing draws a ring, so the ring appears after Tab
 * or a key press but not after a mouse click.
 */
#include "ui/KeyboardControl.h"

#include "ui/SolvaneLookAndFeel.h"

#include <cmath>
#include <limits>

namespace
{
// Both are per-component properties, so each control keeps its own ring flag and typed buffer.
const juce::Identifier kRingShown ("keyboardFocusRing");
const juce::Identifier kTyped ("typedNumber");
constexpr float kRingThickness = 1.5f, kRingCorner = 3.0f;

bool holdsNumber (const juce::String& text)
{
    return text.containsAnyOf ("0123456789");
}

// The number a value text starts with ("-12 semitones" is -12, "0.250" is 0.25).
double leadingNumber (const juce::String& text)
{
    // Only the run of sign, digit and point characters after any leading spaces counts.
    const double number = text.trimStart().initialSectionContainingOnly ("+-0123456789.").getDoubleValue();
    // A shift the page words as "down" lies below zero ("7 note(s) down" is -7).
    return text.endsWith (" down") ? -number : number;
}

void setTyped (juce::Component& c, const juce::String& typed)
{
    // An empty buffer removes the property, so its absence means nothing is being typed.
    if (typed.isEmpty())
        c.getProperties().remove (kTyped);
    else
        c.getProperties().set (kTyped, typed);
}
} // namespace

std::optional<double> KeyboardControl::navigate (const juce::Slider& slider, const juce::KeyPress& key)
{
    // Keys with any modifier are left to the caller.
    if (key.getModifiers().isAnyModifierKeyDown())
        return std::nullopt;
    const auto range = slider.getRange();
    const double interval = slider.getInterval();
    const double fine = range.getLength() / kFineArrowFraction;
    // A control of few positions moves by its positions; a fine one by a hundredth.
    const double arrow = interval > 0.0 && interval >= fine ? interval : fine;
    // A page step is a whole number of intervals close to the range divided by kPageFraction, and
    // never smaller than one arrow step.
    const double page = juce::jmax (arrow, interval > 0.0 ? interval * std::round (range.getLength() / (kPageFraction * interval))
                                                          : range.getLength() / kPageFraction);
    const double v = slider.getValue();
    const int code = key.getKeyCode();
    // Results are clamped to the range, so repeated presses stop at the ends.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        return juce::jmin (range.getEnd(), v + arrow);
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        return juce::jmax (range.getStart(), v - arrow);
    if (code == juce::KeyPress::pageUpKey)
        return juce::jmin (range.getEnd(), v + page);
    if (code == juce::KeyPress::pageDownKey)
        return juce::jmax (range.getStart(), v - page);
    if (code == juce::KeyPress::homeKey)
        return range.getStart();
    if (code == juce::KeyPress::endKey)
        return range.getEnd();
    return std::nullopt;
}

std::optional<double> KeyboardControl::valueForTypedNumber (juce::Slider& slider, const juce::String& typed)
{
    if (! holdsNumber (typed))
        return std::nullopt;
    const double wanted = typed.getDoubleValue();
    const auto range = slider.getRange();
    const double interval = slider.getInterval();
    // The texts are the page's, not always a formula that can be inverted:
    // search the control's positions for the nearest shown number.
    const int positions = interval > 0.0 ? juce::jmin (10000, (int) std::round (range.getLength() / interval)) : 1000;
    std::optional<double> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i <= positions; ++i)
    {
        const double v = range.getStart() + range.getLength() * i / positions;
        const auto text = slider.getTextFromValue (v);
        // Positions whose text shows no number are skipped, and if none shows one the result is
        // empty.
        if (! holdsNumber (text))
            continue;
        const double distance = std::abs (leadingNumber (text) - wanted);
        // The strict comparison keeps the lowest position among ties.
        if (! best || distance < bestDistance)
        {
            bestDistance = distance;
            best = v;
        }
    }
    return best;
}

bool KeyboardControl::sliderKeyPressed (juce::Slider& slider, const juce::KeyPress& key)
{
    auto& props = slider.getProperties();
    const juce::String typed = props[kTyped].toString();
    const auto c = key.getTextCharacter();
    // Digits and the point always extend the buffer, while a minus can only start it. Combinations
    // with Ctrl or Alt fall through to navigation.
    if (! key.getModifiers().isCtrlDown() && ! key.getModifiers().isAltDown()
        && (juce::CharacterFunctions::isDigit (c) || c == '.' || (c == '-' && typed.isEmpty())))
    {
        setTyped (slider, typed + juce::String::charToString (c));
        return true;
    }
    if (typed.isNotEmpty())
    {
        if (key == juce::KeyPress::escapeKey)
        {
            setTyped (slider, {});
            return true;
        }
        if (key == juce::KeyPress::backspaceKey)
        {
            setTyped (slider, typed.dropLastCharacters (1));
            return true;
        }
        if (key == juce::KeyPress::returnKey)
        {
            setTyped (slider, {});
            // Return empties the buffer whether or not a position was found; with no match the
            // value stays unchanged.
            if (const auto v = valueForTypedNumber (slider, typed))
                slider.setValue (*v, juce::sendNotificationSync);
            return true;
        }
    }
    if (const auto v = navigate (slider, key))
    {
        // Navigating drops any half-typed number and shows the ring, since the keyboard is in use.
        setTyped (slider, {});
        markKeyboardUse (slider);
        slider.setValue (*v, juce::sendNotificationSync);
        slider.repaint();
        return true;
    }
    return false;
}

void KeyboardControl::markKeyboardUse (juce::Component& c)
{
    c.getProperties().set (kRingShown, true);
    c.repaint();
}

void KeyboardControl::focusGained (juce::Component& c, juce::Component::FocusChangeType cause)
{
    // Focus from Tab shows the ring at once; focus from a click hides it until a key is used.
    c.getProperties().set (kRingShown, cause == juce::Component::focusChangedByTabKey);
    c.repaint();
}

void KeyboardControl::focusLost (juce::Component& c)
{
    c.getProperties().remove (kRingShown);
    setTyped (c, {});
    c.repaint();
}

bool KeyboardControl::showsFocusRing (const juce::Component& c)
{
    // The flag is not enough by itself: the component must also hold focus.
    return c.hasKeyboardFocus (false) && (bool) c.getProperties()[kRingShown];
}

void KeyboardControl::paintFocusRing (juce::Graphics& g, juce::Component& c)
{
    if (! showsFocusRing (c))
        return;
    auto* laf = dynamic_cast<SolvaneLookAndFeel*> (&c.getLookAndFeel());
    // Only this program's look-and-feel supplies the scheme; with any other, no ring is drawn.
    if (laf == nullptr)
        return;
    drawFocusRing (g, c.getLocalBounds().toFloat(), laf->getScheme());
}

void KeyboardControl::drawFocusRing (juce::Graphics& g, juce::Rectangle<float> bounds, const ColourScheme& s)
{
    // Inset by half the thickness, so the stroke stays inside the bounds.
    const auto area = bounds.reduced (kRingThickness * 0.5f);
    g.setColour (s.textColour);
    g.drawRoundedRectangle (area, kRingCorner, kRingThickness);
    // An inner line in the opaque shadow colour sets the ring off from whatever lies under it.
    g.setColour (s.shadowColour.withAlpha (1.0f));
    g.drawRoundedRectangle (area.reduced (kRingThickness), kRingCorner, 1.0f);
}
