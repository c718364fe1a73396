/*
 * Builds and handles the settings popup for a page. build reads the current settings, the
 * look-and-feel flags and the page's state to set each tick, and lends the page's snap-size knob
 * to the menu as a custom item. show opens the menu asynchronously and, when an item is chosen,
 * hands its id to handleResult. handleResult toggles or stores the matching setting, saves under
 * the shared property lock, tells the event buses, and has the page apply the settings again.
 */
#include "ui/SettingsMenu.h"

#include "core/EventAggregator.h"
#include "core/PropertyProxy.h"
#include "host/EditorHost.h"
#include "ui/ColourScheme.h"
#include "ui/GuiPage.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/TamoJuceKnob.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <iterator>
#include <mutex>

namespace
{
constexpr int kSnapKnobIdealSize = 50;
constexpr double kSnapInterval = 0.0001;
// Ideal size is 50 by 50, while these bounds are a 150 by 150 square; the menu sizes the item from
// the ideal size.
const juce::Rectangle<int> kSnapKnobBounds (100, 100, 150, 150);

constexpr const char* kWebSite = SOLVANE_WEB_SITE_URL;

juce::String webSiteEntryText()
{
    return "visit " + juce::URL (kWebSite).getDomain();
}
} // namespace

juce::PopupMenu SettingsMenu::build (GuiPage& page)
{
    namespace keys = solvane::settings;
    auto& settings = page.getProcessor().getSettings();
    // The page's first knob style decides which drag-mode entry gets a tick.
    const int style = page.getFirstKnobStyle();

    juce::PopupMenu menu;
    menu.addItem (velocitySensitive, "Velocity-sensitive mode", true, page.isVelocityMode());

    juce::PopupMenu knobMode;
    knobMode.addItem (circularDragging, "Use circular dragging", true, style == juce::Slider::Rotary);
    knobMode.addItem (leftRightDragging, "Use left-right dragging", true, style == juce::Slider::RotaryHorizontalDrag);
    knobMode.addItem (upDownDragging, "Use up-down dragging", true, style == juce::Slider::RotaryVerticalDrag);
    knobMode.addItem (bothWaysDragging, "Use left-right/up-down dragging", true, style == juce::Slider::RotaryHorizontalVerticalDrag);
    menu.addSubMenu ("knob mode", knobMode);

    menu.addItem (threeDLook, "3d look", true, SolvaneLookAndFeel::drawShadows);
    menu.addItem (thinKnobLine, "thin knob line", true, SolvaneLookAndFeel::thinKnobLine);

    juce::PopupMenu colours;
    // If no colour set has been stored, the default set is ticked.
    const int currentSet = settings.getIntValue (keys::kColourSet, ColourScheme::kDefaultSet);
    for (int k = 0; k < ColourScheme::kNumSets; ++k)
        colours.addItem (firstColourSet + k, ColourScheme::setName (k), true, currentSet == k);
    menu.addSubMenu ("color schema", colours);

    menu.addSeparator();
    // The snap entry appears only when the page has a knob for the capture-size parameter. That
    // knob is restyled and refilled each time the menu is built.
    if (auto* snap = page.getKnob (kSnapSizeParameter))
    {
        snap->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        snap->setRotaryParameters (SolvaneLookAndFeel::kKnobStartAngle, SolvaneLookAndFeel::kKnobEndAngle, false);
        snap->setBounds (kSnapKnobBounds);
        snap->setRange (0.0, 1.0, kSnapInterval);
        if (auto* params = page.getParameters())
            snap->setValue ((double) params[kSnapSizeParameter], juce::sendNotificationAsync);
        snap->addListener (&page);
        // The page's parent also hears knob moves, but only if it is a slider listener.
        if (auto* parentListener = dynamic_cast<juce::Slider::Listener*> (page.getParentComponent()))
            snap->addListener (parentListener);

        juce::PopupMenu snapMenu;
        snapMenu.addCustomItem (snapSizeKnob, *snap, kSnapKnobIdealSize, kSnapKnobIdealSize, false);
        menu.addSubMenu ("oh snap! size", snapMenu);
    }
    menu.addSeparator();
    menu.addItem (enableLocalCache, "enable local preset saving", true, settings.getIntValue (keys::kEnableLocalCache, 0) != 0);
    menu.addSeparator();
    menu.addItem (oscilloscopeBlur, "o-scope blur", true, settings.getIntValue (keys::kOScopeBlur, 1) != 0);
    menu.addSeparator();
    menu.addItem (visitWebSite, webSiteEntryText(), true, false);

    // Last, so the entries above keep their places.
    using Editor = ZuviDevi2AudioProcessorEditor;
    // The stored zoom is snapped to the nearest step, so one zoom entry is always ticked even if
    // the saved percent is not a step.
    const int zoom = Editor::nearestZoomStep (settings.getIntValue (keys::kEditorZoom, Editor::kDefaultZoom));
    juce::PopupMenu zoomMenu;
    for (size_t i = 0; i < std::size (Editor::kZoomSteps); ++i)
        zoomMenu.addItem (firstZoomStep + (int) i, juce::String (Editor::kZoomSteps[i]) + " %", true, zoom == Editor::kZoomSteps[i]);
    menu.addSubMenu ("zoom", zoomMenu);
    return menu;
}

void SettingsMenu::show (SolvaneLookAndFeel& laf, GuiPage& page)
{
    auto menu = build (page);
    // The callback runs later, so it holds only a SafePointer and a WeakReference. If the page is
    // gone, handleResult gets null and returns. If the look-and-feel is gone, nothing is handled.
    juce::Component::SafePointer<GuiPage> target (&page);
    juce::WeakReference<juce::LookAndFeel> lafRef (&laf);
    menu.setLookAndFeel (&laf);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [target, lafRef] (int result) {
        if (auto* l = dynamic_cast<SolvaneLookAndFeel*> (lafRef.get()))
            handleResult (*l, result, target.getComponent());
    });
}

void SettingsMenu::handleResult (SolvaneLookAndFeel&, int result, GuiPage* page)
{
    namespace keys = solvane::settings;
    if (page == nullptr || result == 0) // the page is gone, or the menu was dismissed
        return;
    auto& settings = page->getProcessor().getSettings();

    if (result == velocitySensitive)
        page->setVelocityMode (! page->isVelocityMode());
    else if (result >= circularDragging && result <= bothWaysDragging)
        page->setKnobStyle (result + 2);
    else if (result == threeDLook || result == thinKnobLine)
    {
        const bool shadows = result == threeDLook;
        const char* key = shadows ? keys::kDrawShadows : keys::kThinLineKnobs;
        bool& flag = shadows ? SolvaneLookAndFeel::drawShadows : SolvaneLookAndFeel::thinKnobLine;
        // The stored value is flipped first, and then the static flag is read back from settings,
        // so the flag always matches what was saved.
        settings.setValueAndSave (key, flag ? 0 : 1);
        flag = settings.getIntValue (key, 1) != 0;
        if (auto* bus = page->getEventBus())
            bus->postUnlessBusy (events::kLookChanged, 0);
    }
    else if (result == visitWebSite)
        juce::URL (kWebSite).launchInDefaultBrowser();
    else if (result == enableLocalCache)
        settings.setValueAndSave (keys::kEnableLocalCache, settings.getIntValue (keys::kEnableLocalCache, 0) != 0 ? 0 : 1);
    else if (result == oscilloscopeBlur)
        settings.setValueAndSave (keys::kOScopeBlur, settings.getIntValue (keys::kOScopeBlur, 1) != 0 ? 0 : 1);
    else if (result >= firstZoomStep && result < firstZoomStep + (int) std::size (ZuviDevi2AudioProcessorEditor::kZoomSteps))
    {
        const int percent = ZuviDevi2AudioProcessorEditor::kZoomSteps[result - firstZoomStep];
        // With an editor, the editor applies the zoom; without one, only the setting is stored for
        // later.
        if (auto* editor = page->getEditor())
            editor->setZoom (percent);
        else
            settings.setValueAndSave (keys::kEditorZoom, percent);
    }
    else if (result >= firstColourSet && result < firstColourSet + ColourScheme::kNumSets)
    {
        // The colours change at once only when the page's look-and-feel is a SolvaneLookAndFeel.
        // The choice is stored either way.
        if (auto* pageLaf = dynamic_cast<SolvaneLookAndFeel*> (&page->getLookAndFeel()))
            SolvaneLookAndFeel::applyColourSet (pageLaf->getScheme(), result - firstColourSet);
        settings.setValueAndSave (keys::kColourSet, result - firstColourSet);
    }

    {
        // Every handled result ends with this save under the property proxy's recursive lock.
        std::lock_guard<std::recursive_mutex> g (solvane::PropertyProxy::lock());
        settings.save();
    }
    if (auto* bus = page->getEventBus())
        bus->postUnlessBusy (events::kLookChanged, 0);
    EventAggregator::broadcastToAllBuses();
    // The page reads its settings again last, after the save and the broadcasts.
    page->applySettings();
}
