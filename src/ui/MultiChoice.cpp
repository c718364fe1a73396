/*
 * Shows one option of a choice parameter as a two-halved button and changes it by click,
 * right-click popup, keyboard or screen reader. The value is stored as option / 100, and
 * getOptionIndex rounds it back. Every path that picks an option goes through select, which also
 * posts the choice event with the identifier. setValue and readFromParameters change the value
 * without posting. Hover and pressed state set the colours of the halves in paint, and the focus
 * ring comes from KeyboardControl.
 */
#include "ui/MultiChoice.h"

#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "ui/KeyboardControl.h"
#include "ui/SolvaneLookAndFeel.h"

namespace
{
constexpr double kOptionStep = 0.01; // option k is stored as k / 100
constexpr juce::uint32 kBevelLight = 0x30FFFFFF, kBevelDark = 0x30000000;
} // namespace

MultiChoice::MultiChoice (const juce::String& name, const juce::Font& f, int id, EventAggregator* bus)
    : Colorable (name, bus), text (name), identifier (id), font (f)
{
}

void MultiChoice::setShortOptions (const juce::StringArray& options)
{
    shortOptions = options;
    shortSet = true;
    readFromParameters();
}

void MultiChoice::setLongOptions (const juce::StringArray& options)
{
    longOptions = options;
    longSet = true;
    readFromParameters();
}

void MultiChoice::setParameters (solvane::ParameterValue* array)
{
    parameters = array;
    readFromParameters();
}

void MultiChoice::readFromParameters()
{
    // Reads only once both option lists are set, so the three setters can run in any order and the
    // last one takes the value; an identifier outside the parameter range leaves the value as it
    // was.
    if (parameters != nullptr && shortSet && longSet && identifier >= 0 && identifier < solvane::kNumParameters)
        value = parameters[identifier];
}

void MultiChoice::setValue (double v)
{
    value = v;
    repaint();
}

int MultiChoice::getOptionIndex() const noexcept
{
    // Rounds to the nearest option: 0.03 gives (int) 3.5 = 3, even when 100 × 0.03 lands a hair
    // off 3.
    return (int) (100.0 * value + 0.5);
}

juce::String MultiChoice::getLongText() const
{
    const int k = getOptionIndex();
    return k >= 0 && k < longOptions.size() ? longOptions[k] : juce::String();
}

void MultiChoice::select (int option)
{
    value = option * kOptionStep;
    repaint();
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kChoiceMade, identifier);
}

void MultiChoice::hoverFrom (int x)
{
    // Integer halving: for a width of 41, x = 20 is the left half and x = 21 the right.
    hover = x <= getWidth() / 2 ? Hover::left : Hover::right;
}

void MultiChoice::mouseMove (const juce::MouseEvent& e)
{
    hoverFrom (e.x);
    repaint();
}

void MultiChoice::mouseEnter (const juce::MouseEvent& e)
{
    pressed = false;
    mouseMove (e);
}

void MultiChoice::mouseExit (const juce::MouseEvent&)
{
    hover = Hover::none;
    pressed = false;
    repaint();
}

void MultiChoice::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    hoverFrom (e.x);
    repaint();
}

void MultiChoice::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;
        // Item ids start at 1 because the menu reports 0 when dismissed.
        for (int i = 0; i < longOptions.size(); ++i)
            menu.addItem (i + 1, longOptions[i]);
        // The menu answers later; the safe pointer drops the answer if the selector has been
        // deleted by then.
        juce::Component::SafePointer<MultiChoice> self (this);
        menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [self] (int result) {
            if (self != nullptr)
                self->choosePopupItem (result);
        });
        return;
    }

    pressed = true;
    hoverFrom (e.x);
    step (hover == Hover::left ? -1 : 1);
}

void MultiChoice::step (int direction)
{
    const int n = shortOptions.size();
    if (n == 0)
        return;
    // Wraps at both ends: with 3 options, forward from 2 gives 0 and back from 0 gives 2. A stored
    // index beyond the list lands on 0 either way.
    int option = getOptionIndex() + (direction < 0 ? -1 : 1);
    if (option < 0)
        option = n - 1;
    else if (option >= n)
        option = 0;
    select (option);
}

std::unique_ptr<juce::AccessibilityHandler> MultiChoice::createAccessibilityHandler()
{
    struct OptionText : juce::AccessibilityTextValueInterface
    {
        explicit OptionText (MultiChoice& c) : choice (c) {}
        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return choice.getLongText(); }
        void setValueAsString (const juce::String& text) override
        {
            // Long texts are tried before short ones, ignoring case and surrounding spaces; text
            // that matches neither leaves the option unchanged.
            for (const auto* options : { &choice.longOptions, &choice.shortOptions })
                if (const int k = options->indexOf (text.trim(), true); k >= 0)
                {
                    choice.select (k);
                    return;
                }
        }
        MultiChoice& choice;
    };
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { step (1); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<OptionText> (*this) });
}

void MultiChoice::choosePopupItem (int itemId)
{
    if (itemId > 0)
        select (itemId - 1);
}

void MultiChoice::paint (juce::Graphics& g)
{
    const auto& colours = getScheme();
    const float W = (float) getWidth(), H = (float) getHeight();
    const float half = W / 2.0f;

    // The hovered half is lit with the knob colour, or the accent while pressed; the other half
    // keeps the button colour.
    juce::Colour left = colours.buttonColour, right = colours.buttonColour;
    if (hover == Hover::left)
        left = pressed ? colours.accentColour : colours.knobColour;
    else if (hover == Hover::right)
        right = pressed ? colours.accentColour : colours.knobColour;
    g.setColour (left);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, half, H));
    g.setColour (right);
    g.fillRect (juce::Rectangle<float> (half, 0.0f, W - half, H));

    const int k = getOptionIndex();
    // An index outside the short options draws no text.
    if (k >= 0 && k < shortOptions.size())
    {
        g.setColour (colours.textColour);
        g.setFont (font);
        g.drawFittedText (shortOptions[k], 1, 1, getWidth() - 2, getHeight() - 2, juce::Justification::centred, 1);
    }

    // A light top and left edge with a dark bottom and right edge give a raised look.
    if (SolvaneLookAndFeel::drawShadows)
    {
        g.setColour (juce::Colour (kBevelLight));
        g.fillRect (0.0f, 0.0f, W, 1.0f);
        g.fillRect (0.0f, 0.0f, 1.0f, H);
        g.setColour (juce::Colour (kBevelDark));
        g.fillRect (0.0f, H - 1.0f, W, 1.0f);
        g.fillRect (W - 1.0f, 0.0f, 1.0f, H);
    }
}

bool MultiChoice::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Keys with any modifier are left to the parent, as are all keys when there are no options.
    if (key.getModifiers().isAnyModifierKeyDown() || shortOptions.isEmpty())
        return false;
    // Page keys step one option, the same as arrows, and every step wraps.
    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey || code == juce::KeyPress::pageUpKey)
        step (1);
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey || code == juce::KeyPress::pageDownKey)
        step (-1);
    else if (code == juce::KeyPress::homeKey)
        select (0);
    else if (code == juce::KeyPress::endKey)
        select (shortOptions.size() - 1);
    else
        return false;
    // Only keys that were handled make the focus ring show.
    KeyboardControl::markKeyboardUse (*this);
    return true;
}

void MultiChoice::focusGained (FocusChangeType cause)
{
    KeyboardControl::focusGained (*this, cause);
}

void MultiChoice::focusLost (FocusChangeType)
{
    KeyboardControl::focusLost (*this);
}

void MultiChoice::paintOverChildren (juce::Graphics& g)
{
    KeyboardControl::paintFocusRing (g, *this);
}
