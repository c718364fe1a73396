#pragma once
#include "core/EventAggregator.h"
#include "core/OscilloscopeFeed.h"
#include "core/Relaxed.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class EditorHost;
class PresetLibraryHost;
class GuiPage;
class SynthPage;
class SolvaneLookAndFeel;
struct UiTextures;

// The plug-in window: owns the fonts and exactly one page (synth or presets),
// shares one look and feel and one set of textures with every other editor of
// the module, and serves page switches from paint while the bus is quiet.
class ZuviDevi2AudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Button::Listener,
                                      public juce::Slider::Listener,
                                      public EventListener,
                                      public juce::KeyListener
{
public:
    static constexpr int kWidth = 829, kHeight = 740;
    static constexpr juce::uint32 kLookCheckIntervalMs = 10000;
    static constexpr int kScopePeriodEveryPaints = 50;

    // Builds the presets page; set by the plug-in layer once a presets page exists.
    using PageFactory = std::function<GuiPage*(ZuviDevi2AudioProcessorEditor&)>;
    static void setPresetsPageFactory (PageFactory factory);
    static bool hasPresetsPageFactory();

    // Without a preset library the editor stays on the synth page.
    ZuviDevi2AudioProcessorEditor (EditorHost& processor, EventAggregator* eventBus,
                                   solvane::ParameterValue* parameters, PresetLibraryHost* presetLibrary = nullptr);
    ~ZuviDevi2AudioProcessorEditor() override;

    void setOscilloscopeFeed (solvane::OscilloscopeFeed* feed);

    // Zoom steps the settings menu offers, in percent of the 829 x 740 layout.
    static constexpr int kZoomSteps[] = { 75, 100, 125, 150, 200 };
    static constexpr int kDefaultZoom = 100;
    static int nearestZoomStep (int percent) noexcept;
    // Draws the editor at a zoom step (the nearest to percent): the page is
    // transformed, so text and knobs are drawn at their new size; the window
    // takes the new size, which the plug-in wrapper passes on to the host.
    // The step is stored for every later editor.
    void setZoom (int percent);
    int getZoom() const noexcept { return zoomPercent; }
    void requestPageSwitch();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    void buttonClicked (juce::Button*) override {}
    void sliderValueChanged (juce::Slider*) override {}
    void onEvent (int id, int value) override;

    // For pages and tests
    EditorHost& getProcessor() noexcept { return processor; }
    PresetLibraryHost* getPresetLibrary() noexcept { return presetLibrary; }
    EventAggregator* getEventBus() noexcept { return eventBus; }
    solvane::ParameterValue* getParameterArray() noexcept { return parameters; }
    GuiPage* getVisiblePage() noexcept { return visiblePage; }
    SynthPage* getSynthPage() noexcept { return synthPage.get(); }
    GuiPage* getPresetsPage() noexcept { return presetsPage.get(); }
    double getScopePeriod() const noexcept { return scopePeriod; }
    bool isPresetsRequested() const noexcept { return showPresetsRequested; }
    bool isSynthRequested() const noexcept { return showSynthRequested; }
    // Paints of the editor: every repaint of anything in it runs this paint,
    // so this counts what an idle window costs.
    std::uint64_t getPaintCount() const noexcept { return paintCount; }

    // Typeface C for every text that has to be read (labels, buttons, menus,
    // value texts), typeface A for the display titles.
    const juce::Font fontSmall, fontMain, fontLarge; // typeface C
    const juce::Font fontHuge;                       // typeface A at 29
    const juce::Font fontSmallAlt;                   // typeface B at 9

    // Shared across editors; null while no editor exists.
    static SolvaneLookAndFeel* getSharedLookAndFeel() noexcept;
    static UiTextures* getSharedTextures() noexcept;
    static int getNumLivingEditors() noexcept;
    // Lets tests run the 10-second look check at the next paint.
    static void expireLookCheck() noexcept;

private:
    void createSynthPage();
    void createPresetsPage();
    void ensureLookAndFeelInstalled();
    void applyZoom();

    EditorHost& processor;
    PresetLibraryHost* presetLibrary;
    EventAggregator* eventBus;
    solvane::ParameterValue* parameters;
    solvane::OscilloscopeFeed* oscilloscopeFeed = nullptr;
    std::unique_ptr<SynthPage> synthPage;
    std::unique_ptr<GuiPage> presetsPage;
    GuiPage* visiblePage = nullptr;
    bool showPresetsRequested = false, showSynthRequested = false;
    double scopePeriod = 100.0;
    std::uint64_t paintCount = 0;
    int zoomPercent = kDefaultZoom;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuviDevi2AudioProcessorEditor)
};
