/*
 * Builds the plug-in's processor and editor as a host would and checks the editor's size, fonts
 * and shared look-and-feel, the settings it writes to disk, the synth page's controls and refresh
 * queue, the settings menu, page switching and zoom. EditorFixture owns a processor and its
 * editor, and storedValue reads the settings file apart from the processor. FreshHome points HOME
 * at an empty folder, and menuEntries turns a popup menu into id, text and tick. The look flags,
 * the shared look-and-feel and the settings file outlive each fixture, so tests that change them
 * put them back before they end.
 */
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "ui/GuiPage.h"
#include "ui/MultiChoice.h"
#include "ui/Oscilloscope.h"
#include "ui/SettingsMenu.h"
#include "ui/SplineComponent.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SynthPage.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
namespace keys = solvane::settings;

// Parses the file anew on each call, so a result shows only what has already been saved. It gives
// "<no file>" when parsing yields nothing, "<missing>" when no child's name attribute equals the
// key, and otherwise the first match's val attribute.
juce::String storedValue (const juce::String& key)
{
    // What is on disk, read without the shared file object.
    auto xml = juce::XmlDocument::parse (solvane::PropertyProxy::settingsFile());
    if (xml == nullptr)
        return "<no file>";
    for (auto* e : xml->getChildIterator())
        if (e->getStringAttribute ("name") == key)
            return e->getStringAttribute ("val");
    return "<missing>";
}

// Records every event id in arrival order; count tallies the occurrences of one id.
struct Recorder : EventListener
{
    Recorder() : EventListener ("Recorder") {}
    void onEvent (int id, int) override { ids.push_back (id); }
    int count (int id) const { return (int) std::count (ids.begin(), ids.end(), id); }
    std::vector<int> ids;
};

// A home folder of its own, as on a machine where the plug-in never ran; the
// settings file is looked up through $HOME, so no processor may live meanwhile.
struct FreshHome
{
    // The static counter gives each instance a new folder under the real home, cleared first in
    // case one is left behind. XDG_CONFIG_HOME is saved and unset so that the settings path
    // follows HOME only.
    FreshHome()
    {
        static int counter = 0;
        folder = juce::File (savedHome).getChildFile ("fresh-home-" + juce::String (++counter));
        folder.deleteRecursively();
        folder.createDirectory();
        if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"))
            savedXdg = xdg;
        ::unsetenv ("XDG_CONFIG_HOME");
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    // Restores HOME, restores XDG_CONFIG_HOME only if it held a non-empty value, then removes the
    // folder.
    ~FreshHome()
    {
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        if (savedXdg.isNotEmpty())
            ::setenv ("XDG_CONFIG_HOME", savedXdg.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    // savedHome is filled from HOME as a member initialiser, before the constructor body replaces
    // HOME.
    juce::String savedHome = std::getenv ("HOME"), savedXdg;
    juce::File folder;
};

// A processor and its editor as a host would make them.
struct EditorFixture
{
    // freshSettings deletes the settings file before the processor exists, so everything starts
    // from defaults. With throughTheProcessor false, the editor is built directly instead of
    // through createEditor.
    explicit EditorFixture (bool freshSettings = false, bool throughTheProcessor = true)
    {
        if (freshSettings)
            solvane::PropertyProxy::settingsFile().deleteFile();
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        if (throughTheProcessor)
            openEditor();
        else
            editor = std::make_unique<ZuviDevi2AudioProcessorEditor> (*processor, processor->getEventBus(), processor->getParameters());
    }
    // The editor goes first, since it was built with a reference to the processor.
    ~EditorFixture()
    {
        editor.reset();
        processor.reset();
    }
    void openEditor()
    {
        // createEditor runs before reset, so the new editor is built while the old one still
        // lives, and the old one is deleted afterwards.
        editor.reset (dynamic_cast<ZuviDevi2AudioProcessorEditor*> (processor->createEditor()));
    }
    // Dereferences without a check, so it is valid only while the synth page exists.
    SynthPage& page() { return *editor->getSynthPage(); }
    // A snapshot runs the editor's paint, where the tests below see pending refreshes, page
    // switches and the look check being served.
    juce::Image paint() { return uitest::snapshot (*editor); }

    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor;
};

// A page of its own kind stands in as the presets page in these tests.
class PlainPage : public GuiPage
{
public:
    // Built from the editor's fonts, bus, shared textures and parameters, with the name
    // "presetspage" and the editor's 829 x 740 size.
    explicit PlainPage (ZuviDevi2AudioProcessorEditor& e)
        : GuiPage (e.getProcessor(), e.fontSmall, e.fontHuge, e.fontSmallAlt, e.getEventBus(), &e, "presetspage",
                   *ZuviDevi2AudioProcessorEditor::getSharedTextures(), e.getParameterArray())
    {
        setSize (829, 740);
    }
};

struct MenuEntry
{
    juce::String text;
    bool ticked;
};

// Walks submenus too. Items with id 0 are left out, and a repeated id keeps its last item.
std::map<int, MenuEntry> menuEntries (const juce::PopupMenu& menu)
{
    std::map<int, MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            entries[item.itemID] = { item.text, item.isTicked };
    }
    return entries;
}
} // namespace

TEST (Editor, OpensAt829x740WithTheSynthPageAndTheSharedLook)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->getWidth(), 829);
    EXPECT_EQ (f.editor->getHeight(), 740);
    ASSERT_NE (f.editor->getSynthPage(), nullptr);
    EXPECT_EQ (f.editor->getVisiblePage(), (GuiPage*) f.editor->getSynthPage());
    EXPECT_EQ (f.editor->getSynthPage()->getName(), "synthpage");
    EXPECT_NE (dynamic_cast<SolvaneLookAndFeel*> (&f.editor->getLookAndFeel()), nullptr);
    EXPECT_EQ (f.editor->getListenerName(), "ZuviDevi2AudioProcessorEditor");
    EXPECT_EQ (f.page().getListenerName(), "SynthPage");
    EXPECT_EQ (f.editor->fontMain.getHeight(), 14.0f);
    EXPECT_EQ (f.editor->fontHuge.getHeight(), 29.0f);
    EXPECT_EQ (f.editor->fontSmall.getTypefaceName(), "Jura");
    EXPECT_EQ (f.editor->fontHuge.getTypefaceName(), "Ferrite Core DX");
    EXPECT_EQ (f.editor->fontSmallAlt.getTypefaceName(), "League Spartan");

    const auto img = f.paint();
    // Writes the picture out for inspection; nothing is asserted on the file.
    testsupport::savePng (img, "editor-offscreen.png");
    // The page background: the o-scope panel is filled with the button colour.
    const auto& s = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme();
    EXPECT_TRUE (uitest::near (img.getPixelAt (280, 500), s.buttonColour, 40));
}

// Editors count themselves and share one look-and-feel, which is the default while an editor
// lives. The last editor to go takes the look-and-feel and the shared textures with it, and the
// default is no longer a SolvaneLookAndFeel.
TEST (Editor, EditorsShareOneLookAndTheLastOneDeletesIt)
{
    auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> first (processor->createEditor());
    auto* laf = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel();
    ASSERT_NE (laf, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), laf);
    {
        std::unique_ptr<juce::AudioProcessorEditor> second (processor->createEditor());
        EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel(), laf);
        EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getNumLivingEditors(), 2);
    }
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel(), laf);
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getNumLivingEditors(), 1);
    first.reset();
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel(), nullptr);
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedTextures(), nullptr);
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getNumLivingEditors(), 0);
    EXPECT_EQ (dynamic_cast<SolvaneLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (Editor, AFreshInstallWritesStyle7AndVelocity0)
{
    // A fresh install has no settings file, so the defaults are used, and the knob style and
    // velocity mode are written to disk at once.
    EditorFixture f (true);
    auto& page = f.page();
    EXPECT_EQ (page.getKnobStyle(), 7);
    EXPECT_EQ (page.getFirstKnobStyle(), 7);
    EXPECT_FALSE (page.isVelocityMode());
    EXPECT_TRUE (SolvaneLookAndFeel::drawShadows);
    EXPECT_TRUE (SolvaneLookAndFeel::thinKnobLine);
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme().setIndex, 5);
    EXPECT_EQ (storedValue (keys::kKnobSliderStyle), "7");
    EXPECT_EQ (storedValue (keys::kKnobVelocitySensitive), "0");
}

// Stored style 4 comes out as Rotary, the same pairing as menu item 2, whose stored value is the
// item id plus 2.
TEST (Editor, StoredLookSettingsAreReadWhenTheNextPageIsBuilt)
{
    EditorFixture f (true);
    auto& settings = f.processor->getSettings();
    settings.setValueAndSave (keys::kDrawShadows, 0);
    settings.setValueAndSave (keys::kKnobSliderStyle, 4);
    settings.setValueAndSave (keys::kKnobVelocitySensitive, 1);
    settings.setValueAndSave (keys::kColourSet, 2);
    EXPECT_TRUE (SolvaneLookAndFeel::drawShadows) << "read only when a page is built";
    f.openEditor();
    EXPECT_FALSE (SolvaneLookAndFeel::drawShadows);
    EXPECT_EQ (f.page().getKnob (1)->getSliderStyle(), juce::Slider::Rotary);
    EXPECT_TRUE (f.page().isVelocityMode());
    EXPECT_EQ (ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme().setIndex, 2);

    settings.setValueAndSave (keys::kKnobSliderStyle, 0); // a stored 0 means 7
    settings.setValueAndSave (keys::kDrawShadows, 1);
    f.openEditor();
    EXPECT_EQ (f.page().getKnobStyle(), 7);
    EXPECT_TRUE (SolvaneLookAndFeel::drawShadows);
    // Only velocity is put back on disk; the style stays 0, which reads as 7, and shadows stay 1.
    settings.setValueAndSave (keys::kKnobVelocitySensitive, 0);
}

TEST (GuiPage, ControlsAreNamedRangedAndRegistered)
{
    EditorFixture f;
    auto& page = f.page();
    auto* detune = page.getKnob (25);
    ASSERT_NE (detune, nullptr);
    EXPECT_EQ (detune->getName(), "25detune");
    EXPECT_DOUBLE_EQ (detune->getInterval(), 1.0 / 48.0);
    EXPECT_TRUE (detune->isDrawnFromCentre());
    EXPECT_EQ (detune->getBounds(), juce::Rectangle<int> (531, 53, 37, 37));
    EXPECT_FLOAT_EQ (detune->getRotaryParameters().startAngleRadians, 3.7699115f);
    EXPECT_FLOAT_EQ (detune->getRotaryParameters().endAngleRadians, 8.796459f);
    EXPECT_FALSE (detune->getRotaryParameters().stopAtEnd);
    auto* label = page.getKnobLabel (25);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), "detune");
    // Label bounds follow the knob: 10 px wider on each side (531 - 10 = 521, 37 + 20 = 57) and
    // starting at the knob's bottom edge (53 + 37 = 90).
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (521, 90, 57, 20));
    EXPECT_EQ (page.getKnobLabel (0), nullptr) << "an empty label makes no Label";
    EXPECT_DOUBLE_EQ (page.getKnob (1)->getInterval(), 0.001);

    auto* scopeZoom = page.getSlider (36);
    ASSERT_NE (scopeZoom, nullptr);
    EXPECT_EQ (scopeZoom->getBounds(), juce::Rectangle<int> (315, 480, 150, 10));
    auto* filterType = page.getChoice (38);
    ASSERT_NE (filterType, nullptr);
    EXPECT_EQ (filterType->getName(), "MultiChoice_38");
    EXPECT_EQ (filterType->getBounds(), juce::Rectangle<int> (350, 320, 90, 10));
    EXPECT_EQ (filterType->getIdentifier(), 38);
    auto* curve = page.getCurveControl (73);
    ASSERT_NE (curve, nullptr);
    EXPECT_EQ (curve->getBounds(), juce::Rectangle<int> (86, 213, 50, 40));

    // Bound to the live values
    auto* params = f.processor->getParameters();
    // The controls start from the processor's live parameter values.
    EXPECT_DOUBLE_EQ (page.getKnob (1)->getValue(), (double) params[1]);
    EXPECT_DOUBLE_EQ (scopeZoom->getValue(), (double) params[36]);
}

// Nine parameters change before one paint. The slots hold the first indices in order, and the
// paint applies the first eight and empties every slot to -1. The ninth is not queued, so its knob
// keeps its old value.
TEST (GuiPage, EightPendingRefreshesAreShownAtThePaintTheNinthWaits)
{
    EditorFixture f;
    auto& page = f.page();
    f.paint(); // the page registers for its events at its first paint
    const int changed[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    // setParameter is deprecated in JUCE's AudioProcessor, hence the suppressed warning around the
    // calls.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (int p : changed)
        f.processor->setParameter (p, 0.875f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    for (int slot = 0; slot < GuiPage::kNumPendingRefreshes; ++slot)
        EXPECT_EQ (page.getPendingRefresh (slot), changed[slot]);
    EXPECT_NE (page.getKnob (0)->getValue(), 0.875);
    f.paint();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (page.getKnob (changed[i])->getValue(), 0.875, 1e-6) << "parameter " << changed[i];
    EXPECT_NE (page.getKnob (8)->getValue(), 0.875) << "the ninth change waits for the control's next refresh";
    for (int slot = 0; slot < GuiPage::kNumPendingRefreshes; ++slot)
        EXPECT_EQ (page.getPendingRefresh (slot), -1);
}

// Choice 38 is 90 px wide. A click at x = 80 steps from option 0 to 1 (0.01); two clicks at x = 5
// then step back to 0 and wrap to the last option, index 4 (0.04).
TEST (GuiPage, AChoiceClickSetsTheParameterThroughEvent1001)
{
    EditorFixture f;
    f.paint();
    auto* choice = f.page().getChoice (38);
    choice->mouseDown (uitest::mouseEvent (*choice, 80, 5));
    EXPECT_NEAR ((double) f.processor->getParameters()[38], 0.01, 1e-6);
    choice->mouseDown (uitest::mouseEvent (*choice, 5, 5));
    choice->mouseDown (uitest::mouseEvent (*choice, 5, 5));
    EXPECT_NEAR ((double) f.processor->getParameters()[38], 0.04, 1e-6);
}

// Each change is on disk right after the call and reaches knobs across the page, such as 40 and
// 570.
TEST (GuiPage, KnobStyleAndVelocityModeAreStoredAtOnce)
{
    EditorFixture f;
    auto& page = f.page();
    page.setKnobStyle (juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (storedValue (keys::kKnobSliderStyle), "6");
    EXPECT_EQ (page.getKnob (40)->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    // Style 9 is outside the known styles and is stored as 7.
    page.setKnobStyle (9);
    EXPECT_EQ (storedValue (keys::kKnobSliderStyle), "7");
    page.setKnobStyle (7);
    page.setVelocityMode (true);
    EXPECT_EQ (storedValue (keys::kKnobVelocitySensitive), "1");
    EXPECT_TRUE (page.getKnob (570)->getVelocityBasedMode());
    page.setVelocityMode (false);
    EXPECT_EQ (storedValue (keys::kKnobVelocitySensitive), "0");
}

// Knob 18 is shown and 80, 87 and 772 are hidden. After the view button's click and
// testsupport::pump (30), 18 and its label are hidden, 80 is shown, and choice 773 stays hidden.
TEST (GuiPage, VisibilityFollowsTheOscillatorView)
{
    EditorFixture f;
    auto& page = f.page();
    EXPECT_TRUE (page.getKnob (18)->isVisible());
    EXPECT_FALSE (page.getKnob (80)->isVisible());
    EXPECT_FALSE (page.getKnob (87)->isVisible());
    EXPECT_FALSE (page.getKnob (772)->isVisible());
    page.getOscViewButton()->triggerClick();
    testsupport::pump (30);
    EXPECT_FALSE (page.getKnob (18)->isVisible());
    EXPECT_FALSE (page.getKnobLabel (18)->isVisible());
    EXPECT_TRUE (page.getKnob (80)->isVisible());
    EXPECT_FALSE (page.getChoice (773)->isVisible());
}

// With no settings file, the style entries tick item 5 (stored 7 is the item id plus 2). The 3d
// look, thin line and blur are ticked, while velocity and local saving are not. With no stored
// colour set, the set on screen, 5, is the one ticked.
TEST (SettingsMenu, EntriesAndTicksFollowTheSettings)
{
    EditorFixture f (true);
    auto& page = f.page();
    auto entries = menuEntries (SettingsMenu::build (page));
    const std::pair<int, const char*> texts[] = {
        { 1, "Velocity-sensitive mode" },
        { 2, "Use circular dragging" },
        { 3, "Use left-right dragging" },
        { 4, "Use up-down dragging" },
        { 5, "Use left-right/up-down dragging" },
        { 10, "3d look" },
        { 11, "thin knob line" },
        { 100, "solvane blue" },
        { 101, "prima donna" },
        { 102, "dark and blue" },
        { 103, "dark and green" },
        { 104, "dark and pink" },
        { 105, "prima blue" },
        { 106, "red and blue" },
        { 107, "rarav blue" },
        { 21, "enable local preset saving" },
        { 22, "o-scope blur" },
    };
    for (auto [id, text] : texts)
        EXPECT_EQ (entries[id].text, juce::String (text)) << id;
    EXPECT_TRUE (entries[20].text.startsWith ("visit ")) << entries[20].text;
    EXPECT_TRUE (entries.count (143) == 1) << "the snap-size knob";
    EXPECT_FALSE (entries[1].ticked);
    EXPECT_TRUE (entries[5].ticked);
    EXPECT_FALSE (entries[2].ticked);
    EXPECT_TRUE (entries[10].ticked);
    EXPECT_TRUE (entries[11].ticked);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (entries[100 + k].ticked, k == 5) << "no stored colour set: the menu ticks the set on screen, " << k;
    EXPECT_FALSE (entries[21].ticked);
    EXPECT_TRUE (entries[22].ticked);
    EXPECT_FALSE (entries[20].ticked);

    auto* snap = page.getKnob (772);
    EXPECT_EQ (snap->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_DOUBLE_EQ (snap->getInterval(), 0.0001);
    EXPECT_EQ (snap->getBounds(), juce::Rectangle<int> (100, 100, 150, 150));
}

// Calls the menu handler directly for every item and checks the page, the static look flags and
// the file after each. kSettingsChangedEverywhere is posted once per handled choice: 2 velocity, 4
// styles, 4 toggles of the two look flags, 1 local saving, 2 blur and 8 colour sets make 21. Item
// 0 and a null page add none.
TEST (SettingsMenu, EveryChoiceChangesAndStoresItsSetting)
{
    EditorFixture f (true);
    auto& page = f.page();
    f.paint();
    auto* laf = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel();
    auto& settings = f.processor->getSettings();
    Recorder recorder;
    f.processor->getEventBus()->addListener (events::kLookChanged, &recorder);
    f.processor->getEventBus()->addListener (events::kSettingsChangedEverywhere, &recorder);

    laf->onSettingsMenuResult (SettingsMenu::velocitySensitive, &page);
    EXPECT_TRUE (page.isVelocityMode());
    EXPECT_EQ (storedValue (keys::kKnobVelocitySensitive), "1");
    EXPECT_EQ (recorder.count (events::kLookChanged), 1);
    EXPECT_EQ (recorder.count (events::kSettingsChangedEverywhere), 1);
    laf->onSettingsMenuResult (SettingsMenu::velocitySensitive, &page);
    EXPECT_FALSE (page.isVelocityMode());

    const std::pair<int, juce::Slider::SliderStyle> styles[] = {
        { 2, juce::Slider::Rotary }, { 3, juce::Slider::RotaryHorizontalDrag }, { 4, juce::Slider::RotaryVerticalDrag }, { 5, juce::Slider::RotaryHorizontalVerticalDrag }
    };
    for (auto [id, style] : styles)
    {
        laf->onSettingsMenuResult (id, &page);
        EXPECT_EQ (page.getKnob (2)->getSliderStyle(), style);
        // The stored style is the menu id plus 2: item 2 stores 4, and item 5 stores 7.
        EXPECT_EQ (storedValue (keys::kKnobSliderStyle), juce::String (id + 2));
        EXPECT_TRUE (menuEntries (SettingsMenu::build (page))[id].ticked);
    }

    for (auto [id, key] : { std::pair<int, const char*> { 10, keys::kDrawShadows }, { 11, keys::kThinLineKnobs } })
    {
        // A reference to the static flag, so the check sees the process-wide value that the
        // handler changes.
        bool& flag = id == 10 ? SolvaneLookAndFeel::drawShadows : SolvaneLookAndFeel::thinKnobLine;
        const bool before = flag;
        laf->onSettingsMenuResult (id, &page);
        EXPECT_EQ (flag, ! before);
        EXPECT_EQ (storedValue (key), before ? "0" : "1");
        // Toggled twice, which leaves the flag as it was found for later tests.
        laf->onSettingsMenuResult (id, &page);
        EXPECT_EQ (flag, before);
    }

    laf->onSettingsMenuResult (SettingsMenu::enableLocalCache, &page);
    EXPECT_EQ (storedValue (keys::kEnableLocalCache), "1");
    // Read with a default of 1, so the blur counts as on unless something stored 0.
    EXPECT_EQ (settings.getIntValue (keys::kOScopeBlur, 1), 1) << "a choice that does not touch the blur keeps it on";
    laf->onSettingsMenuResult (SettingsMenu::oscilloscopeBlur, &page);
    EXPECT_EQ (storedValue (keys::kOScopeBlur), "0");
    EXPECT_FALSE (page.getOscilloscope()->getBlur()) << "the synth page applies the blur setting";
    laf->onSettingsMenuResult (SettingsMenu::oscilloscopeBlur, &page);
    EXPECT_TRUE (page.getOscilloscope()->getBlur());

    for (int k = 0; k < 8; ++k)
    {
        // Colour items run from firstColourSet; item k stores k, applies set k and ticks its own
        // entry.
        laf->onSettingsMenuResult (SettingsMenu::firstColourSet + k, &page);
        EXPECT_EQ (storedValue (keys::kColourSet), juce::String (k));
        EXPECT_EQ (laf->getScheme().setIndex, k);
        EXPECT_TRUE (menuEntries (SettingsMenu::build (page))[100 + k].ticked);
    }
    laf->onSettingsMenuResult (0, &page);                          // dismissed: nothing happens
    laf->onSettingsMenuResult (SettingsMenu::threeDLook, nullptr); // page gone: nothing happens
    EXPECT_EQ (recorder.count (events::kSettingsChangedEverywhere), 2 + 4 + 4 + 1 + 2 + 8);
    f.processor->getEventBus()->removeListener (&recorder);
    // Turns local saving off again in the shared file.
    settings.setValueAndSave (keys::kEnableLocalCache, 0);
}

TEST (SettingsMenu, OnAFreshInstallNoChoiceSwitchesTheColourSetByItself)
{
    // Every choice broadcasts event 1011, on which each editor reloads the
    // settings and applies "color_set"; nothing has stored one yet.
    const int choices[] = { SettingsMenu::oscilloscopeBlur, SettingsMenu::velocitySensitive, SettingsMenu::upDownDragging,
                            SettingsMenu::threeDLook, SettingsMenu::thinKnobLine, SettingsMenu::enableLocalCache };
    for (int id : choices)
    {
        // FreshHome is declared before the fixture, so it is destroyed after it: the processor is
        // gone before HOME is restored, and every choice starts in an empty folder.
        FreshHome home;
        EditorFixture f;
        // Confirms that the settings file really resolves inside the new folder.
        ASSERT_TRUE (solvane::PropertyProxy::settingsFile().isAChildOf (home.folder));
        auto* laf = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel();
        const auto& s = laf->getScheme();
        ASSERT_EQ (s.setIndex, 5) << "a fresh install starts in prima blue";
        const auto before = f.paint();

        laf->onSettingsMenuResult (id, &f.page());
        // "<missing>" shows that the choice wrote no colour set.
        EXPECT_EQ (storedValue (keys::kColourSet), "<missing>") << id;
        EXPECT_EQ (s.setIndex, 5) << "choice " << id << " switched the colour set";
        // Set 5 as the table gives it: pointer, background, text.
        EXPECT_EQ (s.pointerColour.getARGB(), 0xFFAABED2u) << id;
        EXPECT_EQ (s.backgroundColour.getARGB(), 0xFF304664u) << id;
        EXPECT_EQ (s.textColour.getARGB(), 0xFFE4E4DCu) << id;
        const auto after = f.paint();
        // The page background between the osc1 and osc2 panels (the 3d look
        // changes it on purpose).
        if (id != SettingsMenu::threeDLook)
        {
            EXPECT_EQ (after.getPixelAt (264, 100), before.getPixelAt (264, 100)) << id;
        }

        const auto entries = menuEntries (SettingsMenu::build (f.page()));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ (entries.at (100 + k).ticked, k == 5) << "choice " << id << ", set " << k;
        if (id == SettingsMenu::threeDLook || id == SettingsMenu::thinKnobLine)
            laf->onSettingsMenuResult (id, &f.page()); // the look flags are process-wide
    }
}

// Storing set 3 alone changes nothing until broadcastToAllBuses; then the editor reloads, and the
// pointer shows row 3's first slot.
TEST (Editor, Event1011ReloadsAndAppliesTheColourSet)
{
    EditorFixture f;
    f.processor->getSettings().setValueAndSave (keys::kColourSet, 3);
    EventAggregator::broadcastToAllBuses();
    const auto& s = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme();
    EXPECT_EQ (s.setIndex, 3);
    EXPECT_EQ (s.pointerColour.getARGB(), 0xFF82FF82u);
}

// A foreign default is installed and the look check is expired, so the next paint must notice and
// put the shared look-and-feel back.
TEST (Editor, TheLookCheckReinstallsTheSharedLook)
{
    EditorFixture f;
    juce::LookAndFeel_V4 foreign;
    juce::LookAndFeel::setDefaultLookAndFeel (&foreign);
    ZuviDevi2AudioProcessorEditor::expireLookCheck();
    f.paint();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel());
}

TEST (Editor, PageSwitchesAreServedAtPaintOnceAndWaitWhileTheBusDelivers)
{
    // The factory is static and is reset at the end of the test, so no other test inherits
    // PlainPage.
    ZuviDevi2AudioProcessorEditor::setPresetsPageFactory ([] (ZuviDevi2AudioProcessorEditor& e) { return new PlainPage (e); });
    {
        EditorFixture f;
        // Two requests before a paint count as one switch, and nothing happens until that paint.
        f.editor->requestPageSwitch();
        f.editor->requestPageSwitch();
        EXPECT_NE (f.editor->getSynthPage(), nullptr) << "nothing happens before the next paint";

        // A paint while the bus delivers an event leaves the pages alone.
        struct PaintDuringDelivery : EventListener
        {
            PaintDuringDelivery (EditorFixture& fx) : EventListener ("PaintDuringDelivery"), f (fx) {}
            void onEvent (int, int) override { f.paint(); }
            EditorFixture& f;
        } painter (f);
        f.processor->getEventBus()->addListener (events::kPitchTextShown, &painter);
        // post runs the listener before it returns, so the listener's paint happens while the bus
        // is still delivering.
        f.processor->getEventBus()->post (events::kPitchTextShown, 0);
        f.processor->getEventBus()->removeListener (&painter);
        EXPECT_NE (f.editor->getSynthPage(), nullptr);

        // The first paint outside delivery serves the request: the synth page is destroyed and the
        // presets page is shown.
        f.paint();
        EXPECT_EQ (f.editor->getSynthPage(), nullptr);
        ASSERT_NE (f.editor->getPresetsPage(), nullptr);
        EXPECT_EQ (f.editor->getVisiblePage(), f.editor->getPresetsPage());
        EXPECT_EQ (f.editor->getPresetsPage()->getName(), "presetspage");
        f.paint();
        EXPECT_NE (f.editor->getPresetsPage(), nullptr) << "the second request of the same kind changed nothing";

        // A new request switches back and destroys the presets page.
        f.editor->requestPageSwitch();
        f.paint();
        EXPECT_NE (f.editor->getSynthPage(), nullptr);
        EXPECT_EQ (f.editor->getPresetsPage(), nullptr);
    }
    ZuviDevi2AudioProcessorEditor::setPresetsPageFactory (nullptr);
}

// With no factory and no registration through createEditor, the request is dropped rather than
// held, so isPresetsRequested is false after the paint.
TEST (Editor, WithoutAPresetsPageTheSynthPageStays)
{
    ZuviDevi2AudioProcessorEditor::setPresetsPageFactory (nullptr);
    EditorFixture f (false, false); // the plug-in would register its presets page
    auto* before = f.editor->getSynthPage();
    f.editor->requestPageSwitch();
    f.paint();
    EXPECT_EQ (f.editor->getSynthPage(), before);
    EXPECT_FALSE (f.editor->isPresetsRequested());
}

// Under a foreign look-and-feel, getScheme hands back ColourScheme::fallback() and posts
// kSettingsChangedEverywhere once.
TEST (Colorable, AForeignLookAsksEveryEditorToReinstallOurs)
{
    EditorFixture f;
    Recorder recorder;
    f.processor->getEventBus()->addListener (events::kSettingsChangedEverywhere, &recorder);
    juce::LookAndFeel_V4 foreign;
    Oscilloscope orphan ("orphan", f.processor->getEventBus());
    orphan.setLookAndFeel (&foreign);
    const auto& scheme = orphan.getScheme();
    EXPECT_EQ (&scheme, &ColourScheme::fallback());
    EXPECT_EQ (recorder.count (events::kSettingsChangedEverywhere), 1);
    orphan.setLookAndFeel (nullptr);
    f.processor->getEventBus()->removeListener (&recorder);
}

namespace
{
// Mean of the absolute channel differences over an area, 0 to 255.
double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Only red, green and blue count, and alpha is ignored. The sum is divided by three channels
    // times the pixel count, so 255 would mean every channel at the opposite extreme.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }
    return sum / (3.0 * area.getWidth() * area.getHeight());
}

// Each 2 x 2 block averaged into one pixel.
juce::Image halved (const juce::Image& big)
{
    // Integer halving drops an odd last row or column, and the averages truncate: for example, 1 +
    // 2 + 2 + 2 = 7 gives 1.
    juce::Image small (juce::Image::RGB, big.getWidth() / 2, big.getHeight() / 2, false);
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
        {
            int r = 0, g = 0, b = 0;
            for (auto [dx, dy] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } })
            {
                const auto c = big.getPixelAt (2 * x + dx, 2 * y + dy);
                r += c.getRed();
                g += c.getGreen();
                b += c.getBlue();
            }
            small.setPixelAt (x, y, juce::Colour ((juce::uint8) (r / 4), (juce::uint8) (g / 4), (juce::uint8) (b / 4)));
        }
    return small;
}

// How much neighbouring pixels differ, squared: sharp edges score high, a
// stretched bitmap's soft ones low.
double edgeEnergy (const juce::Image& img, juce::Rectangle<int> area)
{
    // Only horizontal neighbours are compared. x + 1 stays inside the area, so a w-wide row yields
    // w - 1 differences.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x + 1 < area.getRight(); ++x)
        {
            // Squared: a blurred edge spreads the same step over more pixels.
            const double d = img.getPixelAt (x, y).getBrightness() - img.getPixelAt (x + 1, y).getBrightness();
            sum += d * d;
        }
    return sum;
}
} // namespace

// The zoom steps scale the whole editor: exact sizes, the page drawn at the
// new size (the same picture, sharper than a stretched one), remembered for
// the next editor and offered by the settings menu.
// A host's own display scale (VST3's content scale, VST2's vendor-specific
// scale call on Windows) reaches the editor as setScaleFactor, through the
// format wrappers: it multiplies the musician's zoom, it does not replace it.
TEST (Editor, TheHostsDisplayScaleMultipliesTheZoom)
{
    // At 125 % the editor's own size stays 1036 x 925 for any host scale, while its screen area
    // grows with the scale: 1036 x 2 = 2072 wide at scale 2, and 1554 at 1.5.
    EditorFixture f (true);
    struct ZoomReset
    {
        // A destructor, so the stored zoom returns to 100 even when an ASSERT leaves the test
        // early.
        ~ZoomReset() { processor.getSettings().setValueAndSave (keys::kEditorZoom, 100); }
        ZuviDevi2AudioProcessor& processor;
    } reset { *f.processor };
    f.editor->setZoom (125);
    for (const float hostScale : { 2.0f, 1.5f, 1.0f })
    {
        f.editor->setScaleFactor (hostScale);
        EXPECT_EQ (f.editor->getZoom(), 125) << hostScale;
        EXPECT_EQ (f.editor->getWidth(), 1036) << hostScale;
        EXPECT_EQ (f.editor->getHeight(), 925) << hostScale;
        const auto onScreen = f.editor->localAreaToGlobal (f.editor->getLocalBounds());
        EXPECT_EQ (onScreen.getWidth(), juce::roundToInt (1036 * hostScale)) << hostScale;
        EXPECT_EQ (onScreen.getHeight(), juce::roundToInt (925 * hostScale)) << hostScale;
    }
}

TEST (Editor, ZoomScalesTheEditorDrawsItSharpAndIsRemembered)
{
    EditorFixture f (true);
    // The zoom is stored for every later editor: leave 100 % behind, whatever happens here.
    struct ZoomReset
    {
        ~ZoomReset() { processor.getSettings().setValueAndSave (keys::kEditorZoom, 100); }
        ZuviDevi2AudioProcessor& processor;
    } reset { *f.processor };
    EXPECT_EQ (f.editor->getZoom(), 100);
    const auto normal = f.paint();
    ASSERT_EQ (normal.getWidth(), 829);

    struct Case
    {
        int percent, width, height;
    };
    // Sizes are 829 x 740 scaled and rounded to nearest. 150 % gives 1243.5 → 1244 and 1110, 75 %
    // gives 621.75 → 622 and 555, and 125 % gives 1036.25 → 1036 and 925.
    for (auto c : { Case { 150, 1244, 1110 }, Case { 200, 1658, 1480 }, Case { 125, 1036, 925 }, Case { 75, 622, 555 } })
    {
        f.editor->setZoom (c.percent);
        EXPECT_EQ (f.editor->getWidth(), c.width) << c.percent;
        EXPECT_EQ (f.editor->getHeight(), c.height) << c.percent;
        // The page keeps its layout; its transform does the scaling.
        EXPECT_EQ (f.page().getBounds(), juce::Rectangle<int> (0, 0, 829, 740));
        EXPECT_EQ (f.page().getTransform().mat00, (float) c.percent / 100.0f);
    }
    // 140 lies 10 from 150 and 15 from 125, so it snaps to 150.
    f.editor->setZoom (140);
    EXPECT_EQ (f.editor->getZoom(), 150) << "the nearest step";

    f.editor->setZoom (200);
    const auto big = f.paint();
    ASSERT_EQ (big.getWidth(), 1658);
    // The 200 % picture, halved, is compared with the 100 % one and must be within 6 of 255 on
    // average over areas that do not animate.
    const auto down = halved (big);
    // Static areas (the scope and the value display animate).
    for (auto area : { juce::Rectangle<int> (10, 10, 245, 155), juce::Rectangle<int> (10, 180, 245, 155),
                       juce::Rectangle<int> (520, 350, 285, 100), juce::Rectangle<int> (20, 600, 180, 100) })
        EXPECT_LT (meanDifference (down, normal, area), 6.0) << area.toString();

    // Sharper than the 100 % picture stretched to 200 %: text and knob edges
    // were drawn at the new size.
    const auto stretched = normal.rescaled (1658, 1480, juce::Graphics::mediumResamplingQuality);
    const juce::Rectangle<int> labels (20, 360, 480, 300); // the amplitude panel's knobs and labels, doubled
    // The picture drawn directly at 200 % must carry more than 1.3 times the edge energy of the
    // rescaled one.
    EXPECT_GT (edgeEnergy (big, labels), 1.3 * edgeEnergy (stretched, labels));

    // Stored: the next editor opens at 200 %, and the menu ticks it.
    EXPECT_EQ (f.processor->getSettings().getIntValue (keys::kEditorZoom, 0), 200);
    f.openEditor();
    EXPECT_EQ (f.editor->getZoom(), 200);
    EXPECT_EQ (f.editor->getWidth(), 1658);
    auto entries = menuEntries (SettingsMenu::build (f.page()));
    // There are five zoom items from firstZoomStep, 75 % first; only the fifth, 200 %, is ticked.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (entries[SettingsMenu::firstZoomStep + i].ticked, i == 4) << entries[SettingsMenu::firstZoomStep + i].text;
    EXPECT_EQ (entries[SettingsMenu::firstZoomStep].text, "75 %");

    // Chosen in the menu: the editor follows at once.
    ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->onSettingsMenuResult (SettingsMenu::firstZoomStep + 1, &f.page());
    EXPECT_EQ (f.editor->getZoom(), 100);
    EXPECT_EQ (f.editor->getWidth(), 829);
}
