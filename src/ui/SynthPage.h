/*
 * Declares the synth page, the GuiPage that holds the sound controls, along with a slow timer that
 * watches for whole-program loads. The editor builds the page with its fonts and the shared
 * textures, binds the parameter array to it, and passes it the oscilloscope feed. From its own
 * paint, the editor also hands the page the scope period. The oscilloscope, value display, logo,
 * spline editor and three buttons are reached through pointers that stay null until the page
 * creates them. The page keeps a cached background image together with a flag that marks it for
 * redrawing.
 */
#pragma once
#include "core/OscilloscopeFeed.h"
#include "ui/GuiPage.h"

#include <memory>

class Oscilloscope;
class ParameterShower;
class LogoComponent;
class SplineOscillatorEditor;

// The page with every sound control: oscillators, filter and envelopes,
// effects, LFOs and the modulation matrix, the oscilloscope with its value
// display, and the logo.
class SynthPage : public GuiPage
{
public:
    // The same 829 x 740 size as the editor's layout at 100 percent; at other zoom steps the
    // editor scales the page with a transform rather than resizing it.
    static constexpr int kWidth = 829, kHeight = 740;
    // About 30 frames a second (1000 / 33 is about 30).
    static constexpr int kRepaintIntervalMs = 33;
    static constexpr int kScopePeriodEveryPaints = 100;
    // The grid is five rows by sixteen columns, so 80 cells.
    static constexpr int kMatrixRows = 5, kMatrixColumns = 16;

    // The editor passes fontSmall, fontHuge, fontSmallAlt and fontLarge, in that order, as label,
    // title, third and large font.
    SynthPage (EditorHost& processor, const juce::Font& labelFont, const juce::Font& titleFont,
               const juce::Font& thirdFont, const juce::Font& largeFont, EventAggregator* eventBus,
               ZuviDevi2AudioProcessorEditor* editor, const juce::String& name, UiTextures& textures,
               solvane::ParameterValue* parameters);
    ~SynthPage() override;

    void setOscilloscopeFeed (solvane::OscilloscopeFeed* feed);
    // The editor calls this with the processor's scope period on every 50th editor paint, counted
    // across all editors. The value is 100 until the first call.
    void setScopePeriod (double period) noexcept { scopePeriod = period; }
    double getScopePeriod() const noexcept { return scopePeriod; }

    void showValueText (int index, double value);
    void showValueText (int index);
    // The text of a value for an instance with these parameters and tempo.
    static juce::String valueText (int index, double value, const solvane::ParameterValue* parameters, double bpm);

    bool isShowingOsc4() const noexcept { return showOsc4; }
    Oscilloscope* getOscilloscope() noexcept { return oscilloscope; }
    ParameterShower* getParameterShower() noexcept { return shower; }
    LogoComponent* getLogo() noexcept { return logo; }
    SplineOscillatorEditor* getSplineEditor() noexcept { return splineEditor; }
    juce::TextButton* getPresetsButton() noexcept { return presetsButton; }
    juce::TextButton* getOscViewButton() noexcept { return oscViewButton; }
    juce::TextButton* getOhSnapButton() noexcept { return ohSnapButton; }
    const juce::Image& getBackgroundCache() const noexcept { return backgroundCache; }

    void paint (juce::Graphics&) override;
    void onEvent (int id, int value) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void applySettings() override;
    void visibilityChanged() override;
    void onParametersBound() override;

private:
    void createKnobs();
    void createSliders();
    void createChoices();
    void createCurveControls();
    void createButtons();
    void createMatrix();
    void drawBackground (juce::Graphics&);
    void drawSliderLabels (juce::Graphics&);
    void applyViewVisibility();
    void orderKeyboardFocus();
    void setParameterFromPage (int index, double value);
    void showLoadedProgramIfNew();
    void frameTick();
    void resumeFramesIfShowing();
    void showStatusTexts();

    // A host restoring a project sets the whole program without a parameter
    // event per value: the page looks for that on a slow timer of its own.
    struct ProgramLoadWatch : juce::Timer
    {
        // Only stores the reference, so it can be built from *this while the page itself is still
        // being constructed.
        explicit ProgramLoadWatch (SynthPage& p) : page (p) {}
        void timerCallback() override { page.showLoadedProgramIfNew(); }
        SynthPage& page;
    };
    // Polling at 100 ms, a restored program appears within about a tenth of a second of the check
    // running.
    static constexpr int kProgramLoadCheckMs = 100;
    ProgramLoadWatch programLoadWatch { *this };
    // Counts the program loads the page has already shown, so the watch can tell a new load apart.
    std::uint32_t shownProgramLoads = 0;

    juce::Font largeFont;
    // False means the page starts without oscillator 4 in view; isShowingOsc4 reports the current
    // state.
    bool showOsc4 = false;
    juce::Image backgroundCache;
    bool backgroundDirty = true;
    juce::Image waveIcons, tintedWaveIcons;
    juce::TextButton* presetsButton = nullptr;
    juce::TextButton* oscViewButton = nullptr;
    juce::TextButton* ohSnapButton = nullptr;
    juce::Array<juce::Label*> matrixLabels;
    bool matrixBuilt = false;
    Oscilloscope* oscilloscope = nullptr;
    ParameterShower* shower = nullptr;
    LogoComponent* logo = nullptr;
    SplineOscillatorEditor* splineEditor = nullptr;
    double scopePeriod = 100.0;
    bool registered = false;
    bool destroying = false;
};
