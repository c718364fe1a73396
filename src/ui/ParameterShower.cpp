/*
 * Shows one line of text in a black box that holds for some paints and then fades. Each paint
 * moves the state on: it counts down the block and hold counters and shrinks both alphas.
 * wantsFrame says whether the next paint would change anything, so repaints can stop once the box
 * has faded or while it is held. showText starts a short hold unless a long text is still
 * blocking, and showTextLong starts a longer hold and the block. Clicks and mouse entry are passed
 * on to the mouse target.
 */
#include "ui/ParameterShower.h"

#include "ui/ReadOnlyTextValue.h"

namespace
{
// The box's alpha peaks at 150 out of 255 and the text's at full.
constexpr double kBoxAlphaScale = 150.0, kTextAlphaScale = 255.0;
// These are per-paint factors. The box's alpha byte reaches 0 after about 98 fading paints, since
// 0.95^98 < 1/150. The text's reaches 0 after about 367, since 0.985^367 < 1/255.
constexpr double kBoxFade = 0.95, kTextFade = 0.985;
constexpr juce::uint32 kTextRgb = 0xDCDCDC;
} // namespace

ParameterShower::ParameterShower (const juce::String& name, const juce::Font& font) : juce::Component (name)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::centred);
    // The label lets clicks through, so they reach this component and its forwarding handlers.
    label.setInterceptsMouseClicks (false, false);
    label.setAccessible (false); // the display itself reads its text
    setTitle ("value display");
    label.setColour (juce::Label::textColourId, juce::Colour (0xFF000000 | kTextRgb));
    addAndMakeVisible (label);
}

void ParameterShower::resized()
{
    label.setBounds (getLocalBounds());
}

void ParameterShower::showText (const juce::String& text, bool shouldHold)
{
    held = shouldHold;
    label.setBounds (getLocalBounds());
    // While a long text blocks, a new call only updates held; the shown text and counters stay as
    // they are.
    if (blockFrames > 0.0)
        return;
    holdFrames = kShortHoldFrames;
    backgroundAlpha = textAlpha = 1.0;
    label.setText (text, juce::dontSendNotification);
    active = true;
    repaint();
}

void ParameterShower::showTextLong (const juce::String& text)
{
    // Called first so that held is cleared. If a block is running it returns early, and the lines
    // below still apply, so a long text replaces another long text and restarts the block.
    showText (text, false);
    blockFrames = kLongHoldFrames;
    holdFrames = kLongHoldFrames;
    backgroundAlpha = textAlpha = 1.0;
    label.setText (text, juce::dontSendNotification);
    active = true;
}

void ParameterShower::announce (const juce::String& text)
{
    // Only a change of text is posted, so showing the same status again stays silent.
    if (text == lastAnnounced)
        return;
    lastAnnounced = text;
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::high);
}

std::unique_ptr<juce::AccessibilityHandler> ParameterShower::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyTextValue> ([this] { return getText(); }) });
}

bool ParameterShower::wantsFrame()
{
    if (! active)
        return false;
    // What the next paint would change: the block count, the hold count (it
    // runs while the box shows), or either fade.
    const bool boxShows = (int) (kBoxAlphaScale * backgroundAlpha) != 0;
    const bool textShows = (int) (kTextAlphaScale * textAlpha) != 0;
    // The hold counter only counts down while the box is visible. Once the hold has ended, the
    // text keeps fading even after the box has gone. While held with the hold used up, only a
    // running block asks for frames.
    return blockFrames > 0.0 || (boxShows && (holdFrames > 0 || ! held)) || (textShows && ! held && holdFrames <= 0);
}

void ParameterShower::paint (juce::Graphics& g)
{
    if (! active)
        return;
    // The block counts paints, not time: 30 paints after a long text.
    if (blockFrames > 0.0)
        blockFrames -= 1.0;

    // Alpha is scaled to the box's 150 maximum and truncated; this is the same test wantsFrame
    // makes.
    const auto a = (juce::uint8) (int) (kBoxAlphaScale * backgroundAlpha);
    if (a != 0)
    {
        if (holdFrames > 0)
            --holdFrames;
        else if (! held)
            backgroundAlpha *= kBoxFade;
        g.fillAll (juce::Colours::black.withAlpha (a));
    }
    const auto t = (juce::uint8) (int) (kTextAlphaScale * textAlpha);
    if (t != 0)
    {
        if (! held && holdFrames <= 0)
            textAlpha *= kTextFade;
        // The text alpha goes in the top byte of the ARGB value, over the fixed text colour.
        label.setColour (juce::Label::textColourId, juce::Colour ((juce::uint32) t << 24 | kTextRgb));
    }
}

void ParameterShower::mouseEnter (const juce::MouseEvent& e)
{
    // The SafePointer turns null if the target is deleted, so events stop being forwarded.
    // Coordinates are converted into the target's space.
    if (mouseTarget != nullptr)
        mouseTarget->mouseEnter (e.getEventRelativeTo (mouseTarget));
}

void ParameterShower::mouseDown (const juce::MouseEvent& e)
{
    if (mouseTarget != nullptr)
        mouseTarget->mouseDown (e.getEventRelativeTo (mouseTarget));
}
