/*
 * Implements the plug-in window and the state it shares across the module. Under a recursive lock,
 * each editor counts itself in, creates the textures and look and feel on first use, and the last
 * one out deletes them. Exactly one page lives at a time. A switch request only sets a flag and
 * repaints. Paint then destroys the old page and builds the other one once the event bus is not
 * busy. Paint also re-checks the installed look every 10 seconds and forwards the scope period
 * every 50 paints. Zoom snaps to a fixed step, is saved in the settings, and scales the page and
 * resizes the window.
 */
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include "core/PropertyProxy.h"
#include "host/EditorHost.h"
#include "resources/EmbeddedFonts.h"
#include "ui/DisplayTypeface.h"
#include "ui/GuiPage.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SynthPage.h"
#include "ui/UiTextures.h"

#include <cstdlib>
#include <mutex>

namespace
{
constexpr float kSmallHeight = 10.0f, kMainHeight = 14.0f, kLargeHeight = 17.0f, kHugeHeight = 29.0f;
constexpr float kSmallAltHeight = 9.0f;

// Process-wide editor state, guarded by the editor lock.
struct SharedEditorState
{
    // Recursive, so code running while the constructor or destructor holds the lock can take it
    // again on the same thread.
    std::recursive_mutex lock;
    int livingEditors = 0;
    std::unique_ptr<UiTextures> textures;
    std::unique_ptr<SolvaneLookAndFeel> lookAndFeel;
    ZuviDevi2AudioProcessorEditor::PageFactory presetsPageFactory;
};

// A function-local static is built on first use, so no editor ever sees it before construction.
SharedEditorState& shared()
{
    static SharedEditorState s;
    return s;
}

// Message thread only
juce::uint32 lastLookCheck = 0;
// Starts true so the very first paint of the process runs the look check.
bool lookCheckExpired = true;
// One counter for all editors: with two windows open, their paints together make up the 50 that
// trigger a scope-period update.
int editorPaints = 0;

juce::Font fontFrom (const solvane::resources::EmbeddedFile& file, float height)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (file.data, file.size);
    return juce::Font (typeface).withHeight (height);
}

// Checks the effective look, which falls back to the default when none is set. Any
// SolvaneLookAndFeel instance counts.
bool usesSolvaneLook (juce::Component& c)
{
    return dynamic_cast<SolvaneLookAndFeel*> (&c.getLookAndFeel()) != nullptr;
}
} // namespace

void ZuviDevi2AudioProcessorEditor::setPresetsPageFactory (PageFactory factory)
{
    std::lock_guard<std::recursive_mutex> g (shared().lock);
    shared().presetsPageFactory = std::move (factory);
}

// These read the shared state without taking the lock.
SolvaneLookAndFeel* ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel() noexcept { return shared().lookAndFeel.get(); }
UiTextures* ZuviDevi2AudioProcessorEditor::getSharedTextures() noexcept { return shared().textures.get(); }
int ZuviDevi2AudioProcessorEditor::getNumLivingEditors() noexcept { return shared().livingEditors; }
void ZuviDevi2AudioProcessorEditor::expireLookCheck() noexcept { lookCheckExpired = true; }

ZuviDevi2AudioProcessorEditor::ZuviDevi2AudioProcessorEditor (EditorHost& p, EventAggregator* bus,
                                                              solvane::ParameterValue* params, PresetLibraryHost* library)
    : juce::AudioProcessorEditor (p.getAudioProcessorForEditor()),
      EventListener ("ZuviDevi2AudioProcessorEditor"),
      fontSmall (fontFrom (solvane::resources::getTypefaceC(), kSmallHeight)),
      fontMain (fontFrom (solvane::resources::getTypefaceC(), kMainHeight)),
      fontLarge (fontFrom (solvane::resources::getTypefaceC(), kLargeHeight)),
      fontHuge (juce::Font (DisplayTypeface::create (solvane::resources::getTypefaceA())).withHeight (kHugeHeight)),
      fontSmallAlt (fontFrom (solvane::resources::getTypefaceB(), kSmallAltHeight)),
      processor (p),
      presetLibrary (library),
      eventBus (bus),
      parameters (params)
{
    auto& s = shared();
    std::lock_guard<std::recursive_mutex> g (s.lock);
    ++s.livingEditors;
    // The size is set before the page exists; applyZoom later changes it only if the zoom is not
    // 100.
    setSize (kWidth, kHeight);
    // A screen reader walks the editor, then its page, then the page's controls.
    setTitle ("SolvaneKV");
    setFocusContainerType (FocusContainerType::focusContainer);

    // Textures must exist first, because the look and feel is built from them.
    if (s.textures == nullptr)
        s.textures = std::make_unique<UiTextures>();
    if (s.lookAndFeel == nullptr)
        s.lookAndFeel = std::make_unique<SolvaneLookAndFeel> (*s.textures);
    // The default look is replaced only when the editor does not already resolve to a Solvane
    // look.
    if (! usesSolvaneLook (*this))
        juce::LookAndFeel::setDefaultLookAndFeel (s.lookAndFeel.get());
    // Each new editor hands its own fonts to the shared look.
    s.lookAndFeel->setFonts (fontLarge, fontSmall, fontMain, fontSmallAlt);

    // A stored value that is not a step is snapped. For example, 140 becomes 150.
    zoomPercent = nearestZoomStep (processor.getSettings().getIntValue (solvane::settings::kEditorZoom, kDefaultZoom));
    createSynthPage();
    applyZoom();

    // Registering deep means clicks on the page and its children reach this mouseDown.
    addMouseListener (this, true);
    addKeyListener (this);

    if (eventBus != nullptr)
    {
        eventBus->postUnlessBusy (events::kLookChanged, 0);
        eventBus->addListener (events::kSettingsChangedEverywhere, this);
    }
}

// The lock is held for the whole teardown, so the count and the shared objects change together.
ZuviDevi2AudioProcessorEditor::~ZuviDevi2AudioProcessorEditor()
{
    auto& s = shared();
    std::lock_guard<std::recursive_mutex> g (s.lock);
    // The bus listener is removed first, so no settings event arrives while the pages are being
    // destroyed.
    if (eventBus != nullptr)
        eventBus->removeListener (this);
    removeMouseListener (this);
    removeKeyListener (this);
    // Cleared before the pages are reset, so the pointer never refers to a deleted page.
    visiblePage = nullptr;
    synthPage.reset();
    presetsPage.reset();

    if (--s.livingEditors == 0)
    {
        // The framework default is reset only if it is ours, so the framework never keeps a
        // pointer to the look deleted on the next line.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == s.lookAndFeel.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        s.lookAndFeel.reset();
        // Textures go last, after the look that was built from them.
        s.textures.reset();
    }
}

void ZuviDevi2AudioProcessorEditor::setOscilloscopeFeed (solvane::OscilloscopeFeed* feed)
{
    oscilloscopeFeed = feed;
    if (synthPage != nullptr)
        synthPage->setOscilloscopeFeed (feed);
}

void ZuviDevi2AudioProcessorEditor::createSynthPage()
{
    auto& s = shared();
    synthPage = std::make_unique<SynthPage> (processor, fontSmall, fontHuge, fontSmallAlt, fontLarge, eventBus, this,
                                             "synthpage", *s.textures, parameters);
    if (oscilloscopeFeed != nullptr)
        synthPage->setOscilloscopeFeed (oscilloscopeFeed);
    synthPage->bindParameters (parameters);
    // Set before applyZoom so the transform goes to the new page.
    visiblePage = synthPage.get();
    applyZoom();
    synthPage->setVisible (true);
    addAndMakeVisible (synthPage.get());
}

void ZuviDevi2AudioProcessorEditor::createPresetsPage()
{
    // The factory is copied under the lock and called after it is released, so the factory runs
    // without the lock held.
    PageFactory factory;
    {
        std::lock_guard<std::recursive_mutex> g (shared().lock);
        factory = shared().presetsPageFactory;
    }
    if (factory)
        presetsPage.reset (factory (*this));
    if (presetsPage == nullptr)
    {
        // With no factory, or a factory that yields null, the editor falls back to the synth page.
        createSynthPage();
        return;
    }
    visiblePage = presetsPage.get();
    applyZoom();
    presetsPage->setVisible (true);
    addAndMakeVisible (presetsPage.get());
}

bool ZuviDevi2AudioProcessorEditor::hasPresetsPageFactory()
{
    std::lock_guard<std::recursive_mutex> g (shared().lock);
    return static_cast<bool> (shared().presetsPageFactory);
}

// Picks the step with the smallest distance, keeping the earlier one on a tie. For example, 175 is
// 25 away from both 150 and 200, and 150 wins. Without a closer step, 100 stays.
int ZuviDevi2AudioProcessorEditor::nearestZoomStep (int percent) noexcept
{
    int best = kDefaultZoom;
    for (int step : kZoomSteps)
        if (std::abs (step - percent) < std::abs (best - percent))
            best = step;
    return best;
}

void ZuviDevi2AudioProcessorEditor::setZoom (int percent)
{
    zoomPercent = nearestZoomStep (percent);
    // Saving here is what makes every later editor open at this zoom.
    processor.getSettings().setValueAndSave (solvane::settings::kEditorZoom, zoomPercent);
    applyZoom();
}

void ZuviDevi2AudioProcessorEditor::applyZoom()
{
    const float scale = (float) zoomPercent / 100.0f;
    if (visiblePage != nullptr)
        visiblePage->setTransform (zoomPercent == kDefaultZoom ? juce::AffineTransform() : juce::AffineTransform::scale (scale));
    // At 125 percent: 829 x 1.25 = 1036.25 rounds to 1036, and 740 x 1.25 = 925.
    const int w = juce::roundToInt ((float) kWidth * scale), h = juce::roundToInt ((float) kHeight * scale);
    if (getWidth() != w || getHeight() != h)
        setSize (w, h);
}

void ZuviDevi2AudioProcessorEditor::requestPageSwitch()
{
    // The page that currently exists decides the direction of the switch.
    if (synthPage != nullptr)
        showPresetsRequested = true;
    else if (presetsPage != nullptr)
        showSynthRequested = true;
    repaint(); // the switch is served at the next paint
}

void ZuviDevi2AudioProcessorEditor::ensureLookAndFeelInstalled()
{
    auto* laf = shared().lookAndFeel.get();
    if (laf != nullptr && ! usesSolvaneLook (*this))
    {
        juce::LookAndFeel::setDefaultLookAndFeel (laf);
        repaint();
    }
}

void ZuviDevi2AudioProcessorEditor::paint (juce::Graphics&)
{
    ++paintCount;
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps the interval right even when the millisecond counter wraps.
    if (lookCheckExpired || now - lastLookCheck > kLookCheckIntervalMs)
    {
        lookCheckExpired = false;
        lastLookCheck = now;
        ensureLookAndFeelInstalled();
    }

    if (synthPage != nullptr && ++editorPaints % kScopePeriodEveryPaints == 0)
    {
        scopePeriod = processor.getScopePeriod();
        synthPage->setScopePeriod (scopePeriod);
    }

    // While the bus is busy the flag stays set, and a later paint serves the switch.
    if (showPresetsRequested && synthPage != nullptr && ! EventAggregator::isBusy())
    {
        showPresetsRequested = false;
        // The flag is cleared even when no factory exists, so the request is dropped rather than
        // retried.
        if (hasPresetsPageFactory()) // a build without the presets page stays on the synth page
        {
            visiblePage = nullptr;
            // The old page is destroyed before the new one is built, so only one page ever exists.
            synthPage.reset();
            createPresetsPage();
        }
    }
    else if (showSynthRequested && presetsPage != nullptr && ! EventAggregator::isBusy())
    {
        visiblePage = nullptr;
        presetsPage.reset();
        showSynthRequested = false;
        createSynthPage();
    }
}

void ZuviDevi2AudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto& m = e.mods;
    // Only a modified or right-button click on the page's own background, not on one of its
    // controls, opens the settings menu.
    if ((m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isRightButtonDown()) && visiblePage != nullptr
        && e.eventComponent == visiblePage)
    {
        if (auto* laf = shared().lookAndFeel.get())
            laf->showSettingsMenu (*visiblePage);
    }
}

void ZuviDevi2AudioProcessorEditor::onEvent (int id, int)
{
    if (id != events::kSettingsChangedEverywhere)
        return;
    auto& settings = processor.getSettings();
    // Reloaded first, because another editor wrote these settings.
    settings.reload();
    if (auto* laf = shared().lookAndFeel.get())
        SolvaneLookAndFeel::applyColourSet (laf->getScheme(), settings.getIntValue (solvane::settings::kColourSet, ColourScheme::kDefaultSet));
    // A zoom chosen in another editor reaches this one too, as the colour set does.
    zoomPercent = nearestZoomStep (settings.getIntValue (solvane::settings::kEditorZoom, zoomPercent));
    applyZoom();
    ensureLookAndFeelInstalled();
    repaint();
}
