#include "core/ParameterIds.h"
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
#include "ui/SplineComponent.h"
#include "ui/SplineOscillatorEditor.h"
#include "ui/SynthPage.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"
#include "support/WindowPlacement.h"
#include "support/Xdotool.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>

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

namespace
{
// A host's audio thread: blocks of 512 at the pace of 44.1 kHz, silent until
// a note is asked for.
class HostAudioThread : public juce::Thread
{
public:
    explicit HostAudioThread (ZuviDevi2AudioProcessor& p) : juce::Thread ("host audio"), processor (p) { startThread(); }
    ~HostAudioThread() override { stopThread (2000); }
    void playNote (bool on) { noteRequest = on ? 1 : 2; }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        while (! threadShouldExit())
        {
            midi.clear();
            if (const int r = noteRequest.exchange (0); r != 0)
                midi.addEvent (r == 1 ? juce::MidiMessage::noteOn (1, 57, 0.9f) : juce::MidiMessage::noteOff (1, 57), 0);
            buffer.clear();
            processor.processBlock (buffer, midi);
            wait (kBlockMs);
        }
    }

private:
    static constexpr int kBlock = 512, kBlockMs = 11;
    ZuviDevi2AudioProcessor& processor;
    std::atomic<int> noteRequest { 0 };
};

double processCpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Cost
{
    double paintsPerSecond, cpuPercent;
};

// Editor paints and process CPU (message thread, X traffic and the audio
// thread together) over a stretch of running the message loop.
Cost measure (ZuviDevi2AudioProcessorEditor& editor, double seconds)
{
    const auto paints = editor.getPaintCount();
    const double cpu = processCpuSeconds();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pump ((int) (1000.0 * seconds));
    const double elapsed = 0.001 * (juce::Time::getMillisecondCounterHiRes() - start);
    return { (double) (editor.getPaintCount() - paints) / elapsed, 100.0 * (processCpuSeconds() - cpu) / elapsed };
}

double measureSeconds()
{
    // SOLVANE_IDLE_SECONDS=10 gives the figures the README quotes.
    const auto s = juce::SystemStats::getEnvironmentVariable ("SOLVANE_IDLE_SECONDS", "3").getDoubleValue();
    return s > 0.5 ? s : 3.0;
}
} // namespace

// With nothing sounding the open editor draws nothing at all; a note brings
// the scope back at its frame rate, and the window hidden stops the frames.
TEST_F (EditorInWindow, AnIdleEditorPaintsNothingAndTheScopeFollowsTheSound)
{
    auto& page = w->page();
    auto report = [this] (const char* name, const Cost& c) {
        std::cout << "[ " << name << " ] " << c.paintsPerSecond << " editor paints/s, " << c.cpuPercent << " % of one core\n";
        RecordProperty (std::string (name) + "_paints_per_second", juce::String (c.paintsPerSecond, 2).toStdString());
        RecordProperty (std::string (name) + "_cpu_percent", juce::String (c.cpuPercent, 2).toStdString());
    };
    auto quiet = [&page] { return ! page.getParameterShower()->wantsFrame() && ! page.getOscilloscope()->wantsFrame(); };

    // The editor alone, no audio running: the opening text fades over a dozen seconds.
    ASSERT_TRUE (pumpUntil (quiet, 30000));
    pump (300);
    const auto idle = measure (*w->editor, measureSeconds());
    report ("editor_idle", idle);
    EXPECT_EQ (idle.paintsPerSecond, 0.0);

    // The same window with its scope and value display repainted on every
    // frame, as the page did before they could decline: the figure to compare with.
    struct EveryFrame : juce::Timer
    {
        explicit EveryFrame (SynthPage& p) : page (p) { startTimer (SynthPage::kRepaintIntervalMs); }
        ~EveryFrame() override { stopTimer(); }
        void timerCallback() override
        {
            page.getOscilloscope()->repaint();
            page.getParameterShower()->repaint();
        }
        SynthPage& page;
    };
    auto everyFrameTimer = std::make_unique<EveryFrame> (page);
    const auto everyFrame = measure (*w->editor, measureSeconds());
    everyFrameTimer.reset();
    report ("editor_every_frame", everyFrame);
    EXPECT_GT (everyFrame.paintsPerSecond, 10.0) << "the measurement sees frames when there are some";

    // Hidden: no frames run at all. What the process still spends is this
    // program's own message loop, which polls every millisecond (a host's
    // loop sleeps until an event comes): the floor the figures above stand on.
    w->window->setVisible (false);
    EXPECT_TRUE (pumpUntil ([&] { return ! page.getRepaintTimer().isTimerRunning(); }, 5000)) << "frames run for a hidden window";
    const auto hidden = measure (*w->editor, measureSeconds());
    report ("editor_hidden", hidden);
    EXPECT_EQ (hidden.paintsPerSecond, 0.0);
    w->window->setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return page.getRepaintTimer().isTimerRunning(); }, 5000)) << "frames did not come back";
    ASSERT_TRUE (pumpUntil (quiet, 30000));

    // A host running its audio with nothing playing: silent blocks push the
    // last sound out of the scope's four-second ring, then nothing is drawn.
    HostAudioThread audio (*w->processor);
    ASSERT_TRUE (pumpUntil (quiet, 30000));
    pump (300);
    const auto silent = measure (*w->editor, measureSeconds());
    report ("host_silent", silent);
    EXPECT_EQ (silent.paintsPerSecond, 0.0);

    audio.playNote (true);
    const auto playing = measure (*w->editor, measureSeconds());
    report ("host_playing", playing);
    // The frame timer runs at 30 per second; a loaded machine delivers fewer.
    EXPECT_GT (playing.paintsPerSecond, 10.0);

    // A value set by the host (automation) reaches its knob without a frame of the whole page.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    w->processor->setParameter (solvane::param::cutoff, 0.125f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (page.getKnob (solvane::param::cutoff)->getValue() - 0.125) < 1e-6; }, 5000));

    audio.playNote (false);
}

namespace
{
void collectHandlers (juce::AccessibilityHandler& h, std::vector<juce::AccessibilityHandler*>& out)
{
    out.push_back (&h);
    for (auto* child : h.getChildren())
        collectHandlers (*child, out);
}

std::vector<juce::AccessibilityHandler*> accessibilityTree (juce::Component& root)
{
    std::vector<juce::AccessibilityHandler*> all;
    if (auto* h = root.getAccessibilityHandler())
        collectHandlers (*h, all);
    return all;
}

// Every control a screen reader reaches below the editor has a title, and no
// two share one (the framework's own parts of a table or scroll bar aside).
void expectNamedAndUnique (const std::vector<juce::AccessibilityHandler*>& tree, const juce::String& where)
{
    using Role = juce::AccessibilityRole;
    const Role controlRoles[] = { Role::slider, Role::comboBox, Role::button, Role::toggleButton, Role::editableText,
                                  Role::staticText, Role::label, Role::row, Role::table, Role::group, Role::image };
    std::map<juce::String, int> titles;
    for (size_t i = 1; i < tree.size(); ++i)
    {
        if (std::find (std::begin (controlRoles), std::end (controlRoles), tree[i]->getRole()) == std::end (controlRoles))
            continue;
        const auto title = tree[i]->getTitle();
        EXPECT_TRUE (title.isNotEmpty()) << where << ": an element without a title, role " << (int) tree[i]->getRole()
                                         << ", component \"" << tree[i]->getComponent().getName() << "\"";
        if (title.isNotEmpty())
            ++titles[title];
    }
    for (const auto& [title, count] : titles)
        EXPECT_EQ (count, 1) << where << ": \"" << title << "\" names " << count << " elements";
}

juce::Component* controlOf (SynthPage& page, int parameter)
{
    if (auto* k = page.getKnob (parameter))
        return k;
    if (auto* s = page.getSlider (parameter))
        return s;
    if (auto* c = page.getCurveControl (parameter))
        return c;
    return page.getChoice (parameter);
}
} // namespace

// What a screen reader finds: every control of the page by its own name, its
// value as the page shows it, following the parameter when the host moves it,
// and moving the parameter when the reader sets it.
TEST_F (EditorInWindow, AScreenReaderNamesEveryControlAndReadsAndSetsItsValue)
{
    auto& page = w->page();
    const auto tree = accessibilityTree (*w->editor);
    ASSERT_GT (tree.size(), 1u) << "the editor has no accessibility tree";
    expectNamedAndUnique (tree, "synth page");

    int controls = 0;
    for (int i = 0; i < solvane::kNumParameters; ++i)
        if (auto* c = controlOf (page, i); c != nullptr && c->isVisible())
        {
            ++controls;
            auto* h = c->getAccessibilityHandler();
            EXPECT_TRUE (h != nullptr && std::find (tree.begin(), tree.end(), h) != tree.end()) << "parameter " << i << " is not in the tree";
        }
    EXPECT_GT (controls, 150); // 49 knobs, 80 matrix knobs, sliders, choices and curves

    struct Case
    {
        int parameter;
        float hostValue;    // set as the host's automation would
        double readerValue; // then set through the screen reader
        juce::AccessibilityRole role;
    };
    namespace p = solvane::param;
    const Case cases[] = {
        { p::cutoff, 0.25f, 0.75, juce::AccessibilityRole::slider },
        { p::osc1Count, 3.0f / 9.0f, 5.0 / 9.0, juce::AccessibilityRole::slider },
        { p::osc2NoteShift, 0.75f, 0.25, juce::AccessibilityRole::slider },
        { p::noiseVolume, 0.5f, 0.125, juce::AccessibilityRole::slider },
        { p::ampDecayShape, 0.3f, 0.6, juce::AccessibilityRole::slider },
        { p::modMatrixFirst + 20 + 13, 0.9f, 0.1, juce::AccessibilityRole::slider },
        { p::filterType, 0.02f, 0.04, juce::AccessibilityRole::comboBox },
    };
    auto* shower = page.getParameterShower();
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("parameter " + std::to_string (c.parameter));
        auto* h = controlOf (page, c.parameter)->getAccessibilityHandler();
        ASSERT_NE (h, nullptr);
        EXPECT_EQ (h->getRole(), c.role);
        auto* value = h->getValueInterface();
        ASSERT_NE (value, nullptr);

        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        w->processor->setParameter (c.parameter, c.hostValue);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        auto* choice = page.getChoice (c.parameter);
        ASSERT_TRUE (pumpUntil ([&] {
            return std::abs ((choice != nullptr ? choice->getValue() : value->getCurrentValue()) - (double) c.hostValue) < 1e-6;
        },
                                5000))
            << "the control did not follow the host";
        // The value display's own text for the new value is what the reader must say.
        page.showValueText (c.parameter, (double) c.hostValue);
        const auto shown = shower->getText();
        ASSERT_TRUE (shown.isNotEmpty());
        EXPECT_TRUE (value->getCurrentValueAsString() == shown)
            << "reads \"" << value->getCurrentValueAsString() << "\", the page shows \"" << shown << "\"";

        if (c.role == juce::AccessibilityRole::comboBox)
        {
            const auto& options = page.getChoice (c.parameter)->getLongOptions();
            value->setValueAsString (options[(int) std::lround (100.0 * c.readerValue)]);
        }
        else
        {
            EXPECT_NEAR (value->getCurrentValue(), (double) c.hostValue, 1e-6);
            value->setValue (c.readerValue);
        }
        EXPECT_TRUE (pumpUntil ([&] { return std::abs ((double) w->processor->getParameters()[c.parameter] - c.readerValue) < 1e-6; }, 5000))
            << "the reader's value did not reach the parameter: " << (double) w->processor->getParameters()[c.parameter];
    }

    // Steps: a stepped knob moves by its steps, a fine one by a thousandth.
    auto* voices = controlOf (page, p::osc1Count)->getAccessibilityHandler()->getValueInterface();
    EXPECT_NEAR (voices->getRange().getInterval(), 1.0 / 9.0, 1e-9);
    auto* cutoff = controlOf (page, p::cutoff)->getAccessibilityHandler()->getValueInterface();
    EXPECT_NEAR (cutoff->getRange().getInterval(), 0.001, 1e-9);
    // Titles say what the control does, not the host's eight-character cut.
    EXPECT_EQ (controlOf (page, p::osc1Count)->getTitle(), "oscillator 1 voices");
    EXPECT_EQ (controlOf (page, p::modMatrixFirst + 20 + 13)->getTitle(), "modulation from lfo 2 to filter cutoff");

    // The oscillator 4 view: the spline editor reads its points.
    w->click (page.getOscViewButton()->getBounds().getCentreX(), page.getOscViewButton()->getBounds().getCentreY());
    ASSERT_TRUE (pumpUntil ([&] { return page.isShowingOsc4(); }));
    auto* spline = page.getSplineEditor()->getAccessibilityHandler();
    ASSERT_NE (spline, nullptr);
    const auto summary = spline->getValueInterface()->getCurrentValueAsString();
    EXPECT_TRUE (summary.startsWith (juce::String (page.getSplineEditor()->countPoints()) + " points")) << summary;
    expectNamedAndUnique (accessibilityTree (*w->editor), "oscillator 4 view");

    if (ZuviDevi2AudioProcessorEditor::hasPresetsPageFactory())
    {
        w->editor->requestPageSwitch();
        ASSERT_TRUE (pumpUntil ([&] { return w->editor->getPresetsPage() != nullptr; }));
        w->settle();
        expectNamedAndUnique (accessibilityTree (*w->editor), "presets page");
    }
}

// The README's pair of pictures: the same corner of the synth page at 100 %
// and at 200 %, the second drawn at its size, not stretched.
TEST_F (EditorInWindow, ZoomedTo200PercentTheWindowDoublesAndTheTextIsDrawnAtThatSize)
{
    const juce::Rectangle<int> corner (10, 10, 245, 325); // osc1 and the amplitude envelope
    auto paintAll = [this] {
        juce::Image img (juce::Image::RGB, w->editor->getWidth(), w->editor->getHeight(), true);
        juce::Graphics g (img);
        w->editor->paintEntireComponent (g, true);
        return img;
    };
    const auto normal = paintAll().getClippedImage (corner).createCopy();
    w->editor->setZoom (200);
    ASSERT_TRUE (pumpUntil ([this] { return w->window->getContentComponent()->getWidth() == 1658; }, 5000))
        << "the window keeps " << w->window->getContentComponent()->getWidth();
    EXPECT_EQ (w->editor->getHeight(), 1480);
    w->settle();
    const auto zoomed = paintAll().getClippedImage (corner * 2).createCopy();
    w->editor->setZoom (100);
    ASSERT_EQ (zoomed.getWidth(), 2 * normal.getWidth());

    auto saveForDocs = [] (const juce::Image& img, const juce::String& name) {
        auto file = docsimage::folder().getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (img, out);
    };
    EXPECT_TRUE (saveForDocs (normal, "editor-zoom-100.png"));
    EXPECT_TRUE (saveForDocs (zoomed, "editor-zoom-200.png"));
    savePng (zoomed, "editor-zoom-200-corner.png");
}
