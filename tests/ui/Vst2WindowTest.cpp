// The built VST2 module loaded through JUCE's hosting code, its editor shown in
// a host window under Xvfb and played with the mouse.
#include "HostRender.h"
#include "support/Artefacts.h"
#include "support/MessageLoop.h"
#include "support/ScreenCapture.h"
#include "support/WindowPlacement.h"
#include "support/Xdotool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
// Knob centres on the synth page.
constexpr int kCutoffX = 354 + 75 / 2, kCutoffY = 220 + 75 / 2;
constexpr int kResonanceX = 297 + 37 / 2, kResonanceY = 207 + 37 / 2;
constexpr int kCutoff = 1, kResonance = 2;

using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::xdotool;

// Presses at a point of the editor, moves by (dx, dy) in small steps and releases.
void dragFrom (juce::Component& editor, int x, int y, int dx, int dy)
{
    const auto p = editor.localPointToGlobal (juce::Point<int> (x, y));
    ASSERT_EQ (xdotool ("mousemove " + juce::String (p.x) + " " + juce::String (p.y)), 0);
    pump (150);
    ASSERT_EQ (xdotool ("mousedown 1"), 0);
    pump (100);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i)
    {
        ASSERT_EQ (xdotool ("mousemove " + juce::String (p.x + dx * i / kSteps) + " " + juce::String (p.y + dy * i / kSteps)), 0);
        pump (40);
    }
    ASSERT_EQ (xdotool ("mouseup 1"), 0);
    pump (150);
}
// The plug-in's editor in a host window of its own, placed and mapped, so that
// real mouse events reach it.
std::unique_ptr<juce::DocumentWindow> showInHostWindow (juce::AudioProcessorEditor& editor, const juce::String& title)
{
    auto window = std::make_unique<juce::DocumentWindow> (title, juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (&editor, true);
    window->setTopLeftPosition (80, 40);
    window->setVisible (true);
    EXPECT_TRUE (pumpUntil ([&] { return editor.isShowing(); }));
    // The host window placed by the window manager, and the plug-in's own
    // window embedded in it and mapped: only then do clicks and drags reach it.
    EXPECT_TRUE (windowtests::waitUntilPlaced (*window));
    EXPECT_TRUE (windowtests::waitUntilChildShown (*window, 829, 740));
    return window;
}

// A zoom step chosen in the plug-in's settings menu (its last entry), opened
// by a right click on a point of the page's background.
void chooseZoom (juce::Component& editor, juce::Point<int> background, const char* keys)
{
    const auto p = editor.localPointToGlobal (background);
    ASSERT_EQ (xdotool ("mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click 3"), 0);
    pump (700);
    ASSERT_EQ (xdotool (juce::String ("key --delay 150 ") + keys), 0);
}
} // namespace

TEST (Vst2EditorInAHost, KnobDragsReachTheModuleState)
{
    juce::String error;
    auto plugin = solvanehost::loadPlugin (SOLVANE_VST2_MODULE, 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto params = plugin->getParameters();
    ASSERT_EQ (params.size(), 1770);
    const float cutoffBefore = params[kCutoff]->getValue();
    const float resonanceBefore = params[kResonance]->getValue();

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 829);
    EXPECT_EQ (editor->getHeight(), 740);
    auto window = showInHostWindow (*editor, "SolvaneKV host");
    ASSERT_FALSE (HasFailure());

    dragFrom (*editor, kCutoffX, kCutoffY, 0, -40);       // up: more
    dragFrom (*editor, kResonanceX, kResonanceY, -30, 0); // left: less
    ASSERT_TRUE (pumpUntil ([&] { return params[kCutoff]->getValue() > cutoffBefore + 0.05f; }))
        << "cutoff stayed at " << params[kCutoff]->getValue();
    ASSERT_TRUE (pumpUntil ([&] { return params[kResonance]->getValue() < resonanceBefore - 0.05f; }))
        << "resonance stayed at " << params[kResonance]->getValue();

    const auto screen = ScreenCapture::captureRoot();
    ASSERT_TRUE (screen.isValid());
    testsupport::savePng (screen, "vst2-editor-in-host.png");

    // The module's state holds the new values: a second instance restores them.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto copy = solvanehost::loadPlugin (SOLVANE_VST2_MODULE, 44100.0, 512, error);
    ASSERT_NE (copy, nullptr) << error;
    copy->setStateInformation (state.getData(), (int) state.getSize());
    auto copied = copy->getParameters();
    EXPECT_NEAR (copied[kCutoff]->getValue(), params[kCutoff]->getValue(), 1e-6f);
    EXPECT_NEAR (copied[kResonance]->getValue(), params[kResonance]->getValue(), 1e-6f);
    EXPECT_GT (copied[kCutoff]->getValue(), cutoffBefore + 0.05f);

    // A zoom step: the plug-in asks the host for the new window size
    // (audioMasterSizeWindow) and the host's editor takes it. Then back to
    // 100 %, which stays stored.
    chooseZoom (*editor, { 600, 172 }, "Up Right Down Down Return"); // 75, 100, 125 %
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1036 && editor->getHeight() == 925; }, 10000))
        << "the host's editor is " << editor->getWidth() << " x " << editor->getHeight();
    pump (500);
    testsupport::savePng (ScreenCapture::captureRoot(), "vst2-editor-zoomed-125.png");
    chooseZoom (*editor, { 750, 215 }, "Up Right Down Return"); // the same background point at 125 %
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 829 && editor->getHeight() == 740; }, 10000))
        << "the host's editor is " << editor->getWidth() << " x " << editor->getHeight();

    window->clearContentComponent();
    window.reset();
    editor.reset();
    copy.reset();
    plugin.reset();
}

// The same zoom through the VST3 wrapper: the plug-in's view asks the host's
// frame to resize (IPlugFrame::resizeView), and the host's editor takes the size.
TEST (Vst3EditorInAHost, AZoomStepResizesTheHostsEditor)
{
    juce::String error;
    auto plugin = solvanehost::loadPlugin (SOLVANE_VST3_BUNDLE, 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 829);
    EXPECT_EQ (editor->getHeight(), 740);
    auto window = showInHostWindow (*editor, "SolvaneKV VST3 host");
    ASSERT_FALSE (HasFailure());
    chooseZoom (*editor, { 600, 172 }, "Up Right Down Down Return"); // 75, 100, 125 %
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1036 && editor->getHeight() == 925; }, 10000))
        << "the host's editor is " << editor->getWidth() << " x " << editor->getHeight();
    pump (500);
    testsupport::savePng (ScreenCapture::captureRoot(), "vst3-editor-zoomed-125.png");
    chooseZoom (*editor, { 750, 215 }, "Up Right Down Return"); // back to 100 %
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 829 && editor->getHeight() == 740; }, 10000))
        << "the host's editor is " << editor->getWidth() << " x " << editor->getHeight();

    window->clearContentComponent();
    window.reset();
    editor.reset();
    plugin.reset();
}
