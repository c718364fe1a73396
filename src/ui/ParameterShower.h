#pragma once
#include "ui/ComponentRepaintTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A black box over the oscilloscope that shows one line of text and fades out;
// once faded (or while held still) it asks for no more frames.
class ParameterShower : public juce::Component, public FrameSource
{
public:
    static constexpr int kShortHoldFrames = 15, kLongHoldFrames = 30;

    ParameterShower (const juce::String& name, const juce::Font& font);

    void showText (const juce::String& text, bool held);
    // A long text also blocks other texts for 30 paints.
    void showTextLong (const juce::String& text);

    // Tells a screen reader of a status text once, however often it is shown again.
    void announce (const juce::String& text);
    // Static text to a screen reader; its value is the text shown.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void setMouseTarget (juce::Component* target) noexcept { mouseTarget = target; }
    juce::String getText() const { return label.getText(); }
    bool isActive() const noexcept { return active; }
    double getBackgroundAlpha() const noexcept { return backgroundAlpha; }
    double getTextAlpha() const noexcept { return textAlpha; }
    int getHoldFrames() const noexcept { return holdFrames; }
    double getBlockFrames() const noexcept { return blockFrames; }

    bool wantsFrame() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    juce::Label label;
    juce::String lastAnnounced;
    bool held = false;
    int holdFrames = 0;
    double blockFrames = 0.0;
    double backgroundAlpha = 1.0, textAlpha = 1.0;
    bool active = false;
    juce::Component::SafePointer<juce::Component> mouseTarget;
};
