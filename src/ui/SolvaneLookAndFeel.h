#pragma once
#include "ui/ColourScheme.h"
#include "ui/UiTextures.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GuiPage;
class SplineComponent;

// Draws every control of the editor: knobs, sliders, buttons, tick boxes, text
// editors, table headers and the curve-shape control, with the current colour
// scheme and the two process-wide look flags.
class SolvaneLookAndFeel : public juce::LookAndFeel_V3
{
public:
    // The "3d look": drop shadows, bevels and texture overlays. Shared by every
    // instance and editor of the module; a page reads it from the settings.
    static inline bool drawShadows = true;
    // The "thin knob line": ring-shaped value arcs and star caps on knobs.
    static inline bool thinKnobLine = true;

    // Knobs turn from 1.2 pi to 2.8 pi radians (7 to 5 o'clock).
    static constexpr float kKnobStartAngle = 3.7699115f;
    static constexpr float kKnobEndAngle = 8.796459f;

    explicit SolvaneLookAndFeel (UiTextures& textures);

    ColourScheme& getScheme() noexcept { return scheme; }
    UiTextures& getTextures() noexcept { return textures; }

    // n is taken modulo 8 with the sign of n; sets 3 and 4 are set 2 with its
    // colour channels turned, set 6 clears both scheme flags.
    static void applyColourSet (ColourScheme& scheme, int n) { scheme.applySet (n); }

    // Each new editor hands over its fonts. Copies are kept (a font shares its
    // typeface), so closing the editor that handed them over leaves nothing dangling.
    void setFonts (const juce::Font& large, const juce::Font& small, const juce::Font& main, const juce::Font& smallAlt);
    bool hasFonts() const noexcept { return fontsHandedOver; }
    const juce::Font& getMainFont() const noexcept { return fontMain; }

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOver, bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isButtonDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool isMouseOver, bool isButtonDown) override;

    // Text editors
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // Popup menus
    juce::Font getPopupMenuFont() override;

    // Labels: as the framework draws them, with the text rim below.
    void drawLabel (juce::Graphics&, juce::Label&) override;

    // Small text in the scheme's text colour on a panel fill it hardly stands
    // out from (the pale panels of "red and blue") gets a one-pixel rim of the
    // opposite lightness, drawn before the text; every other set is unchanged.
    static constexpr double kMinimumTextContrast = 3.0;
    static double contrastRatio (juce::Colour a, juce::Colour b) noexcept;
    static bool needsTextRim (const ColourScheme&) noexcept;
    static void drawTextRim (juce::Graphics&, const ColourScheme&, const juce::String& text, juce::Rectangle<int> area,
                             juce::Justification, int maxLines, float minimumHorizontalScale);

    // Sliders
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;

    // Table headers
    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    // The envelope-stage curve control.
    void drawSplineCurve (juce::Graphics&, SplineComponent&);

    // Settings popup of a page (shown at the mouse, answered asynchronously).
    void showSettingsMenu (GuiPage& page);
    void onSettingsMenuResult (int result, GuiPage* page);

    // Inner size of a knob's value ring for a (shadow-reduced) width.
    static float knobRingProportion (int width) noexcept;

private:
    ColourScheme scheme;
    UiTextures& textures;
    juce::Font fontLarge, fontSmall, fontMain, fontSmallAlt;
    bool fontsHandedOver = false;
};
