#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "ui/LogoComponent.h"
#include "ui/MultiChoice.h"
#include "ui/Oscilloscope.h"
#include "ui/ParameterShower.h"
#include "support/Artefacts.h"
#include "support/DocsImage.h"
#include "support/HostWindow.h"
#include "support/MessageLoop.h"
#include "support/ScreenCapture.h"
#include "ui/SettingsMenu.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SplineOscillatorEditor.h"
#include "ui/SynthPage.h"
#include "ui/TamoJuceKnob.h"
#include "support/WindowPlacement.h"
#include "support/Xdotool.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::xdotool;

void savePng (const juce::Image& img, const juce::String& name)
{
    ASSERT_TRUE (testsupport::savePng (img, name)) << name;
}

// The host side: a window holding the editor, as a host or the standalone app shows it.
struct EditorWindow
{
    EditorWindow()
    {
        solvane::PropertyProxy::settingsFile().deleteFile();
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->prepareToPlay (44100.0, 512);
        editor.reset (dynamic_cast<ZuviDevi2AudioProcessorEditor*> (processor->createEditor()));
        window = testsupport::showInWindow (editor.get());
    }
    ~EditorWindow()
    {
        window->clearContentComponent();
        window.reset();
        editor.reset();
        processor->releaseResources();
        processor.reset();
    }

    SynthPage& page() { return *editor->getSynthPage(); }

    // Screen point of a point on the page.
    juce::Point<int> onScreen (int x, int y) { return editor->localPointToGlobal (juce::Point<int> (x, y)); }

    void click (int x, int y, int button = 1)
    {
        const auto p = onScreen (x, y);
        // No --sync: it waits for a motion that never comes when the pointer is already there.
        ASSERT_EQ (xdotool ("mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click " + juce::String (button)), 0);
    }

    // Let a few page repaints happen (the synth page repaints every 33 ms).
    void settle() { pump (250); }

    juce::Image screenshotOfEditor()
    {
        const auto screen = ScreenCapture::captureRoot();
        const auto area = editor->getScreenBounds();
        return screen.isValid() ? screen.getClippedImage (area).createCopy() : juce::Image();
    }

    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
            ++n;
        }
    return sum / (3.0 * n);
}
} // namespace

class EditorInWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w = std::make_unique<EditorWindow>();
        ASSERT_TRUE (pumpUntil ([this] { return w->editor->isShowing() && w->window->isOnDesktop(); }));
        // Mapped and placed by the window manager, as a host's window would be,
        // where the framework believes it is: before that, clicks land beside
        // the controls they aim at.
        ASSERT_TRUE (windowtests::waitUntilPlaced (*w->window));
        // The opening text holds the value display for 30 of its repaints.
        ASSERT_TRUE (pumpUntil ([this] { return w->page().getParameterShower()->getBlockFrames() <= 0.0; }, 20000));
        w->settle();
    }
    void TearDown() override { w.reset(); }
    std::unique_ptr<EditorWindow> w;
};

TEST_F (EditorInWindow, ShowsTheWholeEditorOnScreen)
{
    EXPECT_EQ (w->editor->getWidth(), 829);
    EXPECT_EQ (w->editor->getHeight(), 740);

    // What the display shows is what the editor paints: compare static areas
    // (panels and knobs; not the animated scope) with an off-screen paint,
    // once the window's paints have reached the display.
    juce::Image offscreen (juce::Image::RGB, 829, 740, true);
    {
        juce::Graphics g (offscreen);
        w->editor->paintEntireComponent (g, true);
    }
    juce::Image shot;
    pumpUntil ([&] {
        shot = w->screenshotOfEditor();
        return shot.isValid() && shot.getBounds() == offscreen.getBounds()
               && meanDifference (shot, offscreen, { 0, 0, 829, 740 }) < 12.0;
    });
    ASSERT_TRUE (shot.isValid()) << "xwd could not read the screen";
    savePng (ScreenCapture::captureRoot(), "editor-xvfb-screen.png");
    savePng (shot, "editor-xvfb-window.png");
    ASSERT_EQ (shot.getWidth(), 829);
    ASSERT_EQ (shot.getHeight(), 740);
    for (auto area : { juce::Rectangle<int> (10, 10, 245, 155), juce::Rectangle<int> (10, 180, 245, 155),
                       juce::Rectangle<int> (520, 350, 285, 100), juce::Rectangle<int> (20, 600, 180, 100) })
        EXPECT_LT (meanDifference (shot, offscreen, area), 6.0) << area.toString();
    EXPECT_LT (meanDifference (shot, offscreen, { 0, 0, 829, 740 }), 12.0);
}

TEST_F (EditorInWindow, MultiChoiceClicksSetTheParameterThroughEvent1001)
{
    auto* choice = w->page().getChoice (38);
    ASSERT_NE (choice, nullptr);
    auto* params = w->processor->getParameters();
    ASSERT_DOUBLE_EQ ((double) params[38], 0.0);
    const auto b = choice->getBounds();
    w->click (b.getRight() - 8, b.getCentreY()); // right half: next option
    ASSERT_TRUE (pumpUntil ([&] { return std::abs ((double) params[38] - 0.01) < 1e-6; }));
    EXPECT_EQ (choice->getOptionIndex(), 1);
    w->click (b.getX() + 8, b.getCentreY()); // left half, twice: back to 0, then wrap to the last
    pump (400);                              // past the double-click time, so each press is its own click
    w->click (b.getX() + 8, b.getCentreY());
    ASSERT_TRUE (pumpUntil ([&] { return std::abs ((double) params[38] - 0.04) < 1e-6; }));
    w->settle();
    EXPECT_EQ (w->page().getParameterShower()->getText(), "bandpass");
}

TEST_F (EditorInWindow, ARightClickOnAChoiceListsTheLongOptions)
{
    auto* choice = w->page().getChoice (83); // saturation type, six options
    auto* params = w->processor->getParameters();
    const auto b = choice->getBounds();
    w->click (b.getCentreX(), b.getCentreY(), 3);
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pump (200);
    savePng (ScreenCapture::captureRoot(), "editor-xvfb-choice-menu.png");
    ASSERT_EQ (xdotool ("key --delay 80 Down Down Down Return"), 0); // the third long option
    ASSERT_TRUE (pumpUntil ([&] { return std::abs ((double) params[83] - 0.02) < 1e-6; }));
    EXPECT_EQ (choice->getLongText(), "tube 1");
}

TEST_F (EditorInWindow, FiveOscilloscopeClicksCycleTheModeTexts)
{
    auto* scope = w->page().getOscilloscope();
    const auto b = scope->getBounds();
    const char* expected[] = { "pause", "vumeter", "no trigger", "trigger", "trigger by osc 1" };
    for (const char* text : expected)
    {
        w->click (b.getCentreX(), b.getBottom() - 20); // below the value display
        ASSERT_TRUE (pumpUntil ([&] { return scope->getModeText() == juce::String (text); })) << text;
        // The page shows the mode text in its value display (event 1004).
        ASSERT_TRUE (pumpUntil ([&] { return w->page().getParameterShower()->getText() == juce::String (text); })) << text;
        pump (400);
    }
    EXPECT_EQ (scope->getMode(), Oscilloscope::triggerByOsc1);
}

TEST_F (EditorInWindow, TheSettingsMenuOpensOnTheBackgroundAndAChoiceIsStored)
{
    auto& page = w->page();
    ASSERT_FALSE (page.isVelocityMode());
    // A right click on a knob is the knob's own: no menu.
    const auto knob = page.getKnob (1)->getBounds();
    w->click (knob.getCentreX(), knob.getCentreY(), 3);
    pump (300);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    pump (100);

    // A right click on the page background opens it; the first entry toggles
    // velocity-sensitive dragging.
    w->click (600, 172, 3);
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }))
        << "no settings menu appeared";
    pump (200);
    const auto screen = ScreenCapture::captureRoot();
    savePng (screen, "editor-xvfb-settings-menu.png");
    {
        // For the README: the editor with the menu, wherever the menu opened.
        auto area = w->editor->getScreenBounds();
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != w->window.get() && c->isShowing())
                area = area.getUnion (c->getScreenBounds());
        area = area.getIntersection (screen.getBounds());
        EXPECT_TRUE (docsimage::save (screen.getClippedImage (area).createCopy(), "editor-settings-menu.png"));
    }
    ASSERT_EQ (xdotool ("key --delay 80 Down Return"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return page.isVelocityMode(); }));
    EXPECT_EQ (w->processor->getSettings().getIntValue (solvane::settings::kKnobVelocitySensitive, 0), 1);
    pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
}

TEST_F (EditorInWindow, TheLogoShowsTheVersion)
{
    auto* logo = w->page().getLogo();
    pump (1100); // the opening text blocks other texts for 30 repaints
    const auto b = logo->getBounds();
    w->click (b.getCentreX(), b.getCentreY());
    ASSERT_TRUE (pumpUntil ([&] { return w->page().getParameterShower()->getText() == "version 1.3"; }));
}

TEST_F (EditorInWindow, BothOscillatorViewsInTwoColourSets)
{
    auto* laf = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel();
    auto& page = w->page();
    for (int set : { 5, 2 })
    {
        laf->onSettingsMenuResult (SettingsMenu::firstColourSet + set, &page);
        for (bool osc4 : { false, true })
        {
            if (page.isShowingOsc4() != osc4)
            {
                const auto b = page.getOscViewButton()->getBounds();
                w->click (b.getCentreX(), b.getCentreY());
                ASSERT_TRUE (pumpUntil ([&] { return page.isShowingOsc4() == osc4; }));
                pump (400);
            }
            w->settle();
            const auto shot = w->screenshotOfEditor();
            savePng (shot, juce::String ("synth-page-") + (osc4 ? "osc4" : "osc1-3") + "-set-" + juce::String (set) + ".png");
            if (set == 5) // the set a fresh editor shows
            {
                EXPECT_TRUE (docsimage::save (shot, osc4 ? "editor-spline-oscillator.png" : "editor-synth-page.png"));
            }
            EXPECT_EQ (page.getSplineEditor()->isVisible(), osc4);
            EXPECT_EQ (page.getKnob (18)->isVisible(), ! osc4);
        }
    }
}

TEST_F (EditorInWindow, DraggingTheFirstSplinePointMovesBothEnds)
{
    auto& page = w->page();
    const auto b = page.getOscViewButton()->getBounds();
    w->click (b.getCentreX(), b.getCentreY());
    ASSERT_TRUE (pumpUntil ([&] { return page.isShowingOsc4(); }));
    auto* spline = page.getSplineEditor();
    ASSERT_TRUE (pumpUntil ([&] { return spline->getFirstPoint() != nullptr; })) << "the first paint builds the spline";
    auto* params = w->processor->getParameters();
    const auto origin = spline->getBounds().getPosition();
    const int y0 = (int) std::lround (spline->getFirstPoint()->y);
    const auto from = w->onScreen (origin.x + 1, origin.y + y0);
    const auto to = w->onScreen (origin.x + 30, origin.y + 20);
    ASSERT_EQ (xdotool ("mousemove " + juce::String (from.x) + " " + juce::String (from.y)), 0);
    pump (150);
    ASSERT_EQ (xdotool ("mousedown 1 mousemove " + juce::String (to.x) + " " + juce::String (to.y)), 0);
    pump (150);
    ASSERT_EQ (xdotool ("mouseup 1"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs ((double) params[92] - 20.0 / 130.0) < 1e-9; }));
    const int last = spline->countPoints() - 1;
    EXPECT_NEAR ((double) params[90 + 30 * last + 2], 20.0 / 130.0, 1e-9);
    EXPECT_DOUBLE_EQ ((double) params[91], 0.0) << "the first point stays at the left edge";
    w->settle();
    savePng (w->screenshotOfEditor(), "synth-page-spline-dragged.png");
}

TEST_F (EditorInWindow, ThePresetsButtonSwitchesPagesAtTheNextPaint)
{
    if (! ZuviDevi2AudioProcessorEditor::hasPresetsPageFactory())
        GTEST_FAIL() << "this build has no presets page to switch to";
    const auto b = w->page().getPresetsButton()->getBounds();
    w->click (b.getCentreX(), b.getCentreY());
    ASSERT_TRUE (pumpUntil ([&] { return w->editor->getPresetsPage() != nullptr; }));
    EXPECT_EQ (w->editor->getSynthPage(), nullptr);
    EXPECT_EQ (w->editor->getVisiblePage(), w->editor->getPresetsPage());
    w->settle();
    savePng (w->screenshotOfEditor(), "editor-xvfb-presets-page.png");
    w->editor->requestPageSwitch();
    ASSERT_TRUE (pumpUntil ([&] { return w->editor->getSynthPage() != nullptr; }));
    EXPECT_EQ (w->editor->getPresetsPage(), nullptr);
}

TEST_F (EditorInWindow, EveryColourSetOnScreen)
{
    auto* laf = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel();
    juce::Image previous;
    for (int k = 0; k < 8; ++k)
    {
        laf->onSettingsMenuResult (SettingsMenu::firstColourSet + k, &w->page());
        w->settle();
        const auto shot = w->screenshotOfEditor();
        ASSERT_TRUE (shot.isValid());
        savePng (shot, "editor-xvfb-colour-set-" + juce::String (k) + ".png");
        const auto& s = laf->getScheme();
        EXPECT_EQ (s.setIndex, k);
        if (previous.isValid())
        {
            EXPECT_GT (meanDifference (shot, previous, { 0, 0, 829, 740 }), 1.0) << "set " << k << " looks like set " << k - 1;
        }
        previous = shot;
    }
    // And the 3d look off, in the set the page starts with.
    laf->onSettingsMenuResult (SettingsMenu::firstColourSet + 5, &w->page());
    laf->onSettingsMenuResult (SettingsMenu::threeDLook, &w->page());
    w->settle();
    savePng (w->screenshotOfEditor(), "editor-xvfb-flat-look.png");
    EXPECT_FALSE (SolvaneLookAndFeel::drawShadows);
    laf->onSettingsMenuResult (SettingsMenu::threeDLook, &w->page());
    EXPECT_TRUE (SolvaneLookAndFeel::drawShadows);
}

// The editor on a machine where the plug-in never ran: a home folder without
// any settings file.
class EditorInWindowOnAFreshHome : public EditorInWindow
{
protected:
    void SetUp() override
    {
        savedHome = std::getenv ("HOME");
        freshHome = juce::File (savedHome).getChildFile ("fresh-home");
        freshHome.deleteRecursively();
        ASSERT_TRUE (freshHome.createDirectory());
        ::setenv ("HOME", freshHome.getFullPathName().toRawUTF8(), 1);
        EditorInWindow::SetUp();
    }
    void TearDown() override
    {
        EditorInWindow::TearDown();
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        freshHome.deleteRecursively();
    }
    juce::String savedHome;
    juce::File freshHome;
};

TEST_F (EditorInWindowOnAFreshHome, TheFirstSettingsChoiceKeepsTheColourSetOnScreen)
{
    namespace keys = solvane::settings;
    ASSERT_TRUE (solvane::PropertyProxy::settingsFile().isAChildOf (freshHome));
    auto& page = w->page();
    const auto& scheme = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme();
    ASSERT_EQ (scheme.setIndex, 5);
    const auto before = w->screenshotOfEditor();
    ASSERT_TRUE (before.isValid());
    savePng (before, "fresh-home-before-menu.png");

    // Right click on the background, then the eighth entry: "o-scope blur".
    w->click (600, 172, 3);
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }))
        << "no settings menu appeared";
    pump (200);
    ASSERT_EQ (xdotool ("key --delay 80 Down Down Down Down Down Down Down Down Return"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return ! page.getOscilloscope()->getBlur(); })) << "the choice did not reach the page";
    EXPECT_EQ (w->processor->getSettings().getIntValue (keys::kOScopeBlur, 1), 0);
    pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    w->settle();

    EXPECT_EQ (scheme.setIndex, 5) << "the first settings choice switched the colour set";
    const auto after = w->screenshotOfEditor();
    ASSERT_TRUE (after.isValid());
    savePng (after, "fresh-home-after-oscope-blur.png");
    for (auto area : { juce::Rectangle<int> (10, 10, 245, 155), juce::Rectangle<int> (10, 180, 245, 155),
                       juce::Rectangle<int> (520, 350, 285, 100) })
        EXPECT_LT (meanDifference (before, after, area), 6.0) << area.toString();

    // The menu ticks the set that is on screen; shown with its colour submenu open.
    const auto menu = SettingsMenu::build (page);
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID >= SettingsMenu::firstColourSet && item.itemID < SettingsMenu::firstColourSet + 8)
        {
            EXPECT_EQ (item.isTicked, item.itemID == SettingsMenu::firstColourSet + 5) << item.text;
        }
    }
    w->click (600, 172, 3);
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pump (200);
    ASSERT_EQ (xdotool ("key --delay 80 Down Down Down Down Down Right"), 0);
    pump (400);
    savePng (ScreenCapture::captureRoot(), "fresh-home-colour-menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_EQ (scheme.setIndex, 5);
}
