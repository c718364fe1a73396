#pragma once
#include "core/Relaxed.h"
#include "ui/Colorable.h"

#include <memory>

// The compact option selector of every choice parameter: a click on the left
// half steps back, on the right half forward (wrapping); a right click lists
// the long option texts. Each choice posts event 1001 with the identifier.
class MultiChoice : public Colorable
{
public:
    MultiChoice (const juce::String& name, const juce::Font& font, int identifier, EventAggregator* eventBus);

    void setShortOptions (const juce::StringArray& options);
    void setLongOptions (const juce::StringArray& options);
    // When set, the value is read from the array at the identifier's index.
    void setParameters (solvane::ParameterValue* parameters);

    void setValue (double v);
    double getValue() const noexcept { return value; }
    int getOptionIndex() const noexcept;
    int getIdentifier() const noexcept { return identifier; }
    const juce::StringArray& getShortOptions() const noexcept { return shortOptions; }
    const juce::StringArray& getLongOptions() const noexcept { return longOptions; }
    juce::String getLongText() const;

    enum class Hover
    {
        none,
        left,
        right
    };
    Hover getHover() const noexcept { return hover; }
    bool isPressed() const noexcept { return pressed; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // Arrows and page keys step through the options, home/end pick the first and last.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;

    // The popup's answer: id k picks option k - 1 (0 = dismissed).
    void choosePopupItem (int itemId);
    // One option forward or back, wrapping, as a click on the right or left half.
    void step (int direction);

    // A combo box to a screen reader: its value is the long text of the
    // option, which can be set by that text; pressing steps forward.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void hoverFrom (int x);
    void readFromParameters();
    void select (int option);

    juce::String text;
    int identifier;
    juce::Font font;
    juce::StringArray shortOptions, longOptions;
    double value = 0.0;
    solvane::ParameterValue* parameters = nullptr;
    bool shortSet = false, longSet = false;
    Hover hover = Hover::none;
    bool pressed = false;
};
