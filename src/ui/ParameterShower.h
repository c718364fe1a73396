#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A black box over the oscilloscope that shows one line of text and fades out.
class ParameterShower : public juce::Component
{
public:
    static constexpr int kShortHoldFrames = 15, kLongHoldFrames = 30;

    ParameterShower (const juce::String& name, const juce::Font& font);

    void showText (const juce::String& text, bool held);
    // A long text also blocks other texts for 30 paints.
    void showTextLong (const juce::String& text);

    void setMouseTarget (juce::Component* target) noexcept { mouseTarget = target; }
    juce::String getText() const { return label.getText(); }
    bool isActive() const noexcept { return active; }
    double getBackgroundAlpha() const noexcept { return backgroundAlpha; }
    double getTextAlpha() const noexcept { return textAlpha; }
    int getHoldFrames() const noexcept { return holdFrames; }
    double getBlockFrames() const noexcept { return blockFrames; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    juce::Label label;
    bool held = false;
    int holdFrames = 0;
    double blockFrames = 0.0;
    double backgroundAlpha = 1.0, textAlpha = 1.0;
    bool active = false;
    juce::Component::SafePointer<juce::Component> mouseTarget;
};
