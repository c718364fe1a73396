// The presets page in a real editor window under Xvfb, against the real
// preset server: real clicks and typing through xdotool, the page's own
// components, and the server's storage as the judge of what was uploaded.
#include "core/PropertyProxy.h"
#include "engine/SolvaneKVVoice.h"
#include "plugin/PluginProcessor.h"
#include "presets/ListPresetThread.h"
#include "presets/LoadPresetThread.h"
#include "presets/PresetCache.h"
#include "presets/PresetsPage.h"
#include "presets/SafeTextRestriction.h"
#include "presets/SaveDeletePresetThread.h"
#include "protocol/PresetFileFormat.h"
#include "support/PresetSeeds.h"
#include "support/TestServer.h"
#include "ui/MultiChoice.h"
#include "ui/ParameterShower.h"
#include "support/Artefacts.h"
#include "support/DocsImage.h"
#include "support/HostWindow.h"
#include "support/MessageLoop.h"
#include "support/ScreenCapture.h"
#include "support/WindowPlacement.h"
#include "support/Xdotool.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SynthPage.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

namespace
{
// Drives the presets page of a real editor window end to end. Each test gets a fresh processor and
// an empty cache, opens its editor in a desktop window and presses the synth page's presets
// button. One suite-wide server is seeded once with 95 "pager" presets and one "load me" preset,
// and it outlives the tests that stop, pause or restart it. Input goes through xdotool clicks and
// typing at screen points worked out from component bounds, so a window must be placed and showing
// before any click. Results are judged by the page's getters and status history, the cache
// folder's files and marker siblings, and listings or downloads read straight from the server.
constexpr int kDefaultWaitMs = testsupport::kMaxWaitMs;
// The time openEditor allows the synth page to show its first paint before it replaces the window.
constexpr int kFirstPaintWaitMs = 10000;
// Passed to the server as its --latest-version argument; the update-label test expects the page to
// report this number and show it as "1.4".
constexpr int kLatestVersion = 104;
// With 40 rows to a page, 95 presets split into pages of 40, 40 and 15, as the pager test walks
// them.
constexpr int kPagerPresets = 95;
// A password the server rejects, so a replay attempted with it fails at sign-in.
constexpr const char* kWrongPassword = "not the password";

using T = TestServer;

// A window test that cannot reach the state its next steps act on stops there,
// reported as a failure, instead of reaching into components that are missing.
struct MissingWindowState : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// ASSERT_* only returns from the function it sits in, so a failed check inside openEditor or
// openPresetsPage would let the test body go on. Throwing instead unwinds through every helper,
// and the test stops where it stands.
void require (bool ok, const juce::String& what)
{
    if (! ok)
        throw MissingWindowState (what.toStdString());
}

using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::xdotool;
using testsupport::savePng;
using testsupport::shellQuoted;

// The cache sits in the kFolderName subfolder of the settings folder; SetUp and TearDown delete
// it, so every test starts with no cached presets and no markers.
juce::File cacheFolder()
{
    return solvane::PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName);
}

// The path PresetCache would give a preset described by this name and author; whether it exists
// tells whether the page wrote that preset to the cache.
juce::File cachedFileOf (const std::string& name, const std::string& author)
{
    return PresetCache::presetFileIn (cacheFolder(), e2e::describeUpload (name, author));
}

// A marker is a sibling file named after the cached file plus a suffix: for a cached file "X", the
// need-sync marker is "X" followed by kNeedSyncSuffix. Only its existence is checked, never its
// content.
bool hasMarker (const std::string& name, const std::string& author, const char* suffix)
{
    const auto f = cachedFileOf (name, author);
    return f.getSiblingFile (f.getFileName() + suffix).existsAsFile();
}

// Lists as the kAnn account and collects the names into a set; the search text goes to the server
// unchanged, so it is the server's matching that decides what comes back.
std::set<std::string> namesOnServer (const std::string& search)
{
    std::set<std::string> names;
    for (const auto& d : e2e::listAll (search, T::kAnn, T::kAnnPassword))
        names.insert (fieldText (d.name));
    return names;
}

// A search can return other presets that contain the text, so only an exact name match is taken.
// With no match, a non-fatal failure is recorded and empty metadata returned, so the caller's
// checks fail instead of the test stopping.
PresetMetaData onServer (const std::string& name)
{
    for (const auto& d : e2e::listAll (name, T::kAnn, T::kAnnPassword))
        if (fieldText (d.name) == name)
            return d;
    ADD_FAILURE() << name << " is not on the server";
    return makeEmptyPresetMetaData();
}

// A note played through the processor, after its tails have died away.
std::vector<float> renderNote (ZuviDevi2AudioProcessor& p)
{
    // 260 silent blocks of 512 samples let earlier sounds fade before capture; the 40 note blocks
    // give 20480 samples, about 0.46 s at 44.1 kHz, of note 60 at velocity 100 starting at sample
    // 0.
    constexpr int kBlock = 512, kSilentBlocks = 260, kNoteBlocks = 40, kNote = 60;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer none;
    // Releasing first keeps a note held from earlier steps out of the silent run and the capture.
    p.getSynthesiser().releaseAllVoices();
    for (int b = 0; b < kSilentBlocks; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, none);
    }
    std::vector<float> out;
    for (int b = 0; b < kNoteBlocks; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, kNote, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
        // Only channel 0 is collected; the second channel is rendered but not compared.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
    }
    // Released again so this note does not keep sounding in later processing, such as the
    // held-voice count in the load test.
    p.getSynthesiser().releaseAllVoices();
    return out;
}

// Colours read back from an ARGB image, within rounding of the premultiplied store.
::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected)
{
    // Takes the largest difference across the four 0 to 255 channels and allows 2 for rounding;
    // for example, expected red 200 read back as 198 passes and as 197 fails.
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()), std::abs (actual.getAlpha() - expected.getAlpha()) });
    if (d <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

// The root mean square over all samples; renderNote always yields 20480 of them.
double rms (const std::vector<float>& x)
{
    double s = 0;
    for (float v : x)
        s += (double) v * v;
    return std::sqrt (s / (double) x.size());
}

// Pairs samples by index over the first vector's length; both inputs come from renderNote, so both
// hold 20480 samples.
double rmsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += (double) (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (s / (double) a.size());
}

// Counts every event id posted to it; the load test registers it for kPresetLoaded only and
// expects a count of exactly 1.
struct EventCounter : EventListener
{
    EventCounter() : EventListener ("EventCounter") {}
    void onEvent (int id, int) override { ++counts[id]; }
    std::map<int, int> counts;
};

// State shared by every test in the suite, created once in SetUpTestSuite and kept across restarts
// of the server.
struct Suite
{
    // The server is given this folder's path, so presets seeded here survive a stop followed by
    // startServer.
    TemporaryFolder folder;
    std::unique_ptr<TestServer> server;
    // The exact bytes uploaded as "load me"; loads are checked by comparing the processor's state
    // to them.
    std::vector<std::uint8_t> loadMeImage;
    // Names of the seeded presets filed under pads; the category search must return exactly this
    // set.
    std::set<std::string> pads;
};
// Non-null only between SetUpTestSuite and TearDownTestSuite.
Suite* suite = nullptr;

// Builds a new server over the same folder, replacing any earlier instance, so presets stored
// before a stop are listed again; clients are connected once it runs.
void startServer()
{
    suite->server = std::make_unique<TestServer> (suite->folder.path(),
                                                  std::vector<std::string> { "--latest-version", std::to_string (kLatestVersion) });
    suite->server->connectClients();
}
} // namespace

// The fixture gives every test a fresh processor and an empty cache, and leaves the user signed
// out, while the server and seeded presets are shared; the editor opens only when a test calls
// openPresetsPage.
class PresetsPageInWindow : public ::testing::Test
{
protected:
    // Seeds the server once as the kBob account: "pager 100" to "pager 194", each with its own
    // sound image, then "load me" last. The bob search in RowsCellsAndIcons relies on that order,
    // expecting "load me" first as the newest.
    static void SetUpTestSuite()
    {
        suite = new Suite();
        startServer();
        // A search of "pager" finds 95 of bob's presets; every third is a pad.
        for (int i = 0; i < kPagerPresets; ++i)
        {
            const auto name = "pager " + std::to_string (100 + i);
            // i % 3 == 0 for i from 0 to 94 picks 0, 3, …, 93, so 32 presets are pads and the
            // other 63 are bass.
            const std::int32_t categories = i % 3 == 0 ? kCategoryPads : kCategoryBass;
            if (categories == kCategoryPads)
                suite->pads.insert (name);
            e2e::upload (T::kBob, T::kBobPassword, e2e::describeUpload (name, T::kBob, "seeded", categories), e2e::makeSoundImage (1000 + (unsigned) i));
        }
        // Kept in the suite so later tests can compare a loaded state with the uploaded bytes.
        suite->loadMeImage = e2e::makeSoundImage (77, "load me");
        e2e::upload (T::kBob, T::kBobPassword, e2e::describeUpload ("load me", T::kBob, "a preset to load", kCategoryLead),
                     suite->loadMeImage);
    }
    static void TearDownTestSuite()
    {
        // Deleting the suite runs its members' destructors, ending the server before the temporary
        // folder goes.
        delete suite;
        suite = nullptr;
    }

    void SetUp() override
    {
        // A test that stopped the server leaves it down; the next test starts a fresh one over the
        // same folder.
        if (suite->server == nullptr || ! suite->server->isRunning())
            startServer();
        // Undoes a pause left by a test that stopped before its own resume, such as the
        // slow-download test.
        suite->server->resume();
        suite->server->connectClients();
        // Each test begins with no cached files, so offline listings and marker checks see only
        // what that test wrote.
        cacheFolder().deleteRecursively();
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        // Rate and block size are set before any processBlock call; renderNote uses 512-sample
        // blocks to match.
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->prepareToPlay (44100.0, 512);
        // Starts signed out with the cache off; tests that need an account or the cache call
        // setSettings again before opening the page.
        setSettings ("", "", false);
    }

    void TearDown() override
    {
        // The editor goes before the processor that created it.
        closeEditor();
        if (processor != nullptr)
            setSettings ("", "", false);
        processor.reset();
        cacheFolder().deleteRecursively();
        if (suite->server != nullptr)
            suite->server->resume();
    }

    void setSettings (const juce::String& email, const juce::String& password, bool cache)
    {
        // Email and password are saved separately, the password through its own setter; the
        // text-field test checks that the settings file never holds the password text itself.
        auto& s = processor->getSettings();
        s.setValueAndSave (solvane::settings::kEmail, email);
        s.setPasswordAndSave (password);
        s.setValueAndSave (solvane::settings::kEnableLocalCache, cache ? 1 : 0);
    }

    void openEditor()
    {
        // On a busy machine the program's first window was seen, now and then,
        // never to start painting (and the presets button switches pages at the
        // next paint); the windows after it always painted. A window that shows
        // no paint within a while is replaced once.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            // createEditor's result is owned by the fixture's pointer; if it is not this editor
            // type, the cast gives null and require stops the test.
            editor.reset (dynamic_cast<ZuviDevi2AudioProcessorEditor*> (processor->createEditor()));
            require (editor != nullptr, "the processor made no editor");
            window = testsupport::showInWindow (editor.get());
            // Both conditions matter: showing alone does not mean the native window is on the
            // desktop, where xdotool clicks land.
            require (pumpUntil ([this] { return editor->isShowing() && window->isOnDesktop(); }), "the editor window did not show");
            const auto placed = windowtests::waitUntilPlaced (*window);
            // The placement result converts to bool and carries its own message, which becomes the
            // failure text.
            require (placed, placed.message());
            // Every paint of the synth page counts down its opening text.
            auto* synth = editor->getSynthPage();
            require (synth != nullptr, "the editor opened without the synth page");
            // The parameter shower's block frames fall below kLongHoldFrames once paints begin, so
            // this waits for proof that the window has painted.
            if (pumpUntil ([synth] { return synth->getParameterShower()->getBlockFrames() < ParameterShower::kLongHoldFrames; },
                           kFirstPaintWaitMs))
                return;
            std::cout << "the editor window showed no paint in " << kFirstPaintWaitMs << " ms: opening it again\n";
            // The first window is destroyed before the next attempt, so only one editor exists at
            // a time.
            closeEditor();
        }
        require (false, "the editor window never painted");
    }

    void closeEditor()
    {
        // The window is emptied before it and the editor are destroyed; with nothing open, both
        // resets do nothing, so TearDown can always call this.
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
    }

    // Opens the editor and presses the synth page's "presets" button.
    void openPresetsPage (bool waitForIdle = true)
    {
        // An editor that is already open is reused, and the click is skipped when the presets page
        // is already showing; passing false lets a test watch replay workers from the moment the
        // page appears.
        if (editor == nullptr)
            openEditor();
        if (page() == nullptr)
        {
            auto* synth = editor->getSynthPage();
            require (synth != nullptr, "the editor shows neither page");
            // The window is placed, so the one click reaches the button.
            clickOn (*synth->getPresetsButton());
            // page() turns non-null only after the editor has swapped the synth page for the
            // presets page.
            require (pumpUntil ([this] { return page() != nullptr; }), "the presets button did not switch pages");
        }
        if (waitForIdle)
            waitUntilIdle();
    }

    // Null when no editor is open and while the editor shows the synth page; the first test checks
    // that getPresetsPage goes null after returning to the synth page.
    PresetsPage* page() { return editor != nullptr ? dynamic_cast<PresetsPage*> (editor->getPresetsPage()) : nullptr; }

    void waitUntilIdle (int maxMs = kDefaultWaitMs)
    {
        require (page() != nullptr, "the presets page is gone");
        // Idle alone is not enough: until the server has answered or been given up on, the state
        // stays notAnswered. The failure message carries the last status to show where it stopped.
        require (pumpUntil ([this] { return page()->getConnectionState() != PresetsPage::notAnswered && page()->isIdle(); }, maxMs),
                 "the presets page did not settle; last status: " + page()->getLastStatus());
    }

    void clickAt (juce::Point<int> screen, int button = 1, int repeat = 1)
    {
        // "mousemove --sync" to where the pointer already is waits for a motion
        // that never comes: hop to the screen corner first.
        ASSERT_EQ (xdotool ("mousemove --sync 0 0 mousemove --sync " + juce::String (screen.x) + " " + juce::String (screen.y) + " click --repeat "
                            + juce::String (repeat) + " --delay 90 " + juce::String (button)),
                   0);
        // Gives the message loop time to deliver the X events to the component before the caller
        // checks anything.
        pump (60);
    }

    void clickOn (juce::Component& c, int repeat = 1)
    {
        // The centre is turned into screen coordinates, so the component must be showing, or the
        // click would land on whatever lies there.
        ASSERT_TRUE (c.isShowing()) << c.getName();
        clickAt (c.localPointToGlobal (c.getLocalBounds().getCentre()), 1, repeat);
    }

    // Right or left half of a MultiChoice: one option forward or back.
    void stepChoice (MultiChoice& choice, bool forward)
    {
        // Clicks 6 pixels in from the right or left edge, vertically centred.
        const auto local = forward ? juce::Point<int> (choice.getWidth() - 6, choice.getHeight() / 2)
                                   : juce::Point<int> (6, choice.getHeight() / 2);
        clickAt (choice.localPointToGlobal (local));
        pump (400); // past the double-click time
    }

    // Replaces a text field's text by typing into it.
    void typeInto (juce::TextEditor& field, const juce::String& text)
    {
        // The click focuses the field; ctrl+a then BackSpace empties it, so typing replaces the
        // old text. With empty text the field is just left cleared, which the save-name test
        // relies on.
        clickOn (field);
        ASSERT_TRUE (pumpUntil ([&] { return field.hasKeyboardFocus (false); }, 3000)) << field.getName();
        ASSERT_EQ (xdotool ("key --delay 40 ctrl+a BackSpace"), 0);
        pump (80);
        if (text.isNotEmpty())
        {
            // The text is shell-quoted for xdotool; the field's input filter still applies, so
            // what appears can differ from what was typed.
            ASSERT_EQ (xdotool ("type --delay 35 " + shellQuoted (text)), 0);
        }
        pump (150);
    }

    void typeAndExpect (juce::TextEditor& field, const juce::String& text, const juce::String& expected)
    {
        typeInto (field, text);
        // Waits up to 3 s for the exact expected text; where a filter drops characters, expected
        // differs from typed.
        ASSERT_TRUE (pumpUntil ([&] { return field.getText() == expected; }, 3000))
            << "typed '" << text << "', field shows '" << field.getText() << "'";
    }

    int rowNamed (const std::string& name)
    {
        // Returns the index into the page's current rows of the first exact name match, or -1 when
        // the name is not listed.
        const auto& rows = page()->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (fieldText (rows[i].description.name) == name)
                return (int) i;
        return -1;
    }

    // Clicks a row in its name column (away from the status display).
    void clickRow (int row, int repeat = 1)
    {
        auto& table = page()->getTable();
        // Scrolled into view first, because getRowPosition is only useful for a row that is on
        // screen.
        table.scrollToEnsureRowIsOnscreen (row);
        pump (100);
        const auto r = table.getRowPosition (row, true);
        // 60 pixels in from the row's left edge falls inside the 195-pixel name column.
        clickAt (table.localPointToGlobal (juce::Point<int> (r.getX() + 60, r.getCentreY())), 1, repeat);
    }

    void search (const juce::String& text)
    {
        // Types the text, presses the search button and waits until the page is idle with the new
        // list.
        typeInto (page()->getSearchField(), text);
        clickOn (page()->getSearchButton());
        waitUntilIdle();
    }

    bool statusShown (const juce::String& text)
    {
        // Checks the whole history, so a status already replaced by the next one is still found.
        return page()->getStatusHistory().contains (text);
    }

    juce::Image screenshot()
    {
        const auto screen = ScreenCapture::captureRoot();
        // Clips the root window capture to the editor's screen bounds; createCopy gives an image
        // of its own, and a failed capture returns an invalid image.
        return screen.isValid() ? screen.getClippedImage (editor->getScreenBounds()).createCopy() : juce::Image();
    }

    // If TearDown has not reset them, members are destroyed in reverse order of declaration:
    // window, then editor, then processor.
    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

//==============================================================================
TEST_F (PresetsPageInWindow, OpensWithEveryControlInPlaceAndReturnsToTheSynthPage)
{
    // Stored as false so the check further down shows the page overriding it: with an empty
    // program name, the toggle opens switched on.
    processor->getInstanceProperties().setValue (solvane::settings::kPresetsPageSavePresetPublic, false);
    openPresetsPage();
    auto& p = *page();
    EXPECT_EQ (p.getName(), "presetspage");
    // The page fills the whole editor.
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (0, 0, 829, 740));

    struct Placed
    {
        juce::Component* control;
        juce::Rectangle<int> bounds;
    };
    // Bounds are relative to the page, in its own coordinates.
    const Placed placed[] = {
        { &p.getTable(), { 30, 45, 760, 370 } },
        { &p.getStatusDisplay(), { 275, 390, 226, 45 } },
        { &p.getPrevPageButton(), { 30, 420, 120, 30 } },
        { &p.getNextPageButton(), { 160, 420, 120, 30 } },
        { &p.getDeleteButton(), { 500, 420, 140, 30 } },
        { &p.getLoadButton(), { 650, 420, 140, 30 } },
        { &p.getSearchField(), { 30, 560, 220, 18 } },
        { &p.getSearchButton(), { 150, 590, 120, 30 } },
        { &p.getSearchCategoryChoice(), { 30, 600, 100, 10 } },
        { &p.getNameField(), { 355, 520, 180, 18 } },
        { &p.getCommentsField(), { 355, 550, 270, 36 } },
        { &p.getPublicToggle(), { 555, 515, 200, 30 } },
        { &p.getSaveCategoryChoice(), { 355, 600, 100, 10 } },
        { &p.getSaveButton(), { 505, 590, 120, 30 } },
        { &p.getSynthButton(), { 690, 610, 120, 30 } },
        { &p.getEmailField(), { 100, 700, 200, 18 } },
        { &p.getPasswordField(), { 320, 700, 200, 18 } },
        { &p.getConnectionLabel(), { 640, 700, 200, 20 } },
        { &p.getUpdateLabel(), { 530, 670, 250, 20 } },
        { &p.getVersionLabel(), { 680, 480, 250, 20 } },
    };
    for (const auto& c : placed)
    {
        // The control's name goes into each message, so a failure names the control at fault.
        EXPECT_EQ (c.control->getBounds(), c.bounds) << c.control->getName();
        EXPECT_TRUE (c.control->isVisible()) << c.control->getName();
    }
    EXPECT_EQ (p.getSearchField().getName(), "presetSearchTextEditor");
    EXPECT_EQ (p.getPasswordField().getName(), "passwordTextBox");
    EXPECT_EQ (p.getConnectionLabel().getName(), "connectedToServerLabel");
    EXPECT_EQ (p.getStatusDisplay().getName(), "parametershower");
    EXPECT_EQ (p.getSearchCategoryChoice().getName(), "searchCategoryChoice");
    EXPECT_EQ (p.getSearchCategoryChoice().getIdentifier(), 100002);
    EXPECT_EQ (p.getSaveCategoryChoice().getName(), "saveCategoryChoice");
    EXPECT_EQ (p.getSaveCategoryChoice().getIdentifier(), 100001);
    EXPECT_EQ (p.getSearchCategoryChoice().getShortOptions().joinIntoString ("|"), "all categories|bass|keys|pads|drums|lead");
    EXPECT_EQ (p.getSaveCategoryChoice().getShortOptions().joinIntoString ("|"), "no category|bass|keys|pads|drums|lead");
    EXPECT_EQ (p.getVersionLabel().getText(), "solvane kv version 1.3");
    EXPECT_EQ (p.getNameField().getTextToShowWhenEmpty(), "insert preset name here");
    EXPECT_EQ (p.getCommentsField().getTextToShowWhenEmpty(), "comments");
    EXPECT_EQ (p.getPasswordField().getTextToShowWhenEmpty(), "password");
    EXPECT_EQ (p.getPasswordField().getPasswordCharacter(), (juce::juce_wchar) 0x25CF);
    EXPECT_TRUE (p.getCommentsField().isMultiLine());
    EXPECT_TRUE (p.getCommentsField().getReturnKeyStartsNewLine());
    // An empty program name is not a valid preset name: "public" is switched on.
    EXPECT_TRUE (p.getPublicToggle().getToggleState());
    EXPECT_FALSE (p.getDeleteButton().isEnabled());

    // Columns in display order: id, title, width, shown.
    struct ColumnCase
    {
        int id;
        const char* title;
        int width;
        bool visible;
    };
    // Column ids are not in display order: id 6 (comments) is shown third. The rating column is
    // hidden, so its width is not checked.
    const ColumnCase columns[] = { { 1, "Name", 195, true }, { 2, "author", 95, true }, { 6, "comments", 210, true }, { 3, "rating", 150, false }, { 4, "public", 45, true }, { 5, "last modified", 90, true }, { 7, "category", 60, true }, { 8, "online", 45, true } };
    auto& header = p.getTable().getHeader();
    // getNumColumns (false) counts hidden columns too, so all 8 are present.
    ASSERT_EQ (header.getNumColumns (false), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto& c = columns[i];
        EXPECT_EQ (header.getColumnIdOfIndex (i, false), c.id);
        EXPECT_EQ (header.getColumnName (c.id), c.title);
        EXPECT_EQ (header.isColumnVisible (c.id), c.visible) << c.title;
        if (c.visible)
        {
            EXPECT_EQ (header.getColumnWidth (c.id), c.width) << c.title;
        }
    }

    // The server answered: connected, a list came, the server's version is known.
    EXPECT_EQ (p.getConnectionState(), PresetsPage::connected);
    EXPECT_EQ (p.getConnectionLabel().getText(), "connected to server");
    EXPECT_TRUE (p.getSearchButton().isEnabled());
    EXPECT_FALSE (p.getLoadButton().isEnabled()) << "nothing selected";
    // The first listing with an empty search brings a full page of 40 rows out of the 96 seeded
    // presets.
    EXPECT_EQ (p.getRows().size(), 40u);
    EXPECT_TRUE (statusShown ("preset list updated"));
    savePng (screenshot(), "presets-page-xvfb.png");

    // The synth button swaps the pages back; the presets page pointer then goes null.
    clickOn (p.getSynthButton());
    ASSERT_TRUE (pumpUntil ([this] { return editor->getSynthPage() != nullptr; }));
    EXPECT_EQ (editor->getPresetsPage(), nullptr);
}

TEST_F (PresetsPageInWindow, ASearchOf95PresetsPagesFortyFortyFifteen)
{
    openPresetsPage();
    auto& p = *page();
    search ("pager");
    ASSERT_EQ (p.getRows().size(), 40u) << p.getLastStatus();

    struct Expected
    {
        int offset;
        size_t rows;
        bool prevEnabled, nextEnabled;
    };
    // 95 rows at 40 a page: offsets 0, 40 and 80 hold 40, 40 and 15 rows; prev is off on the first
    // page and next is off on the last.
    const Expected pages[] = { { 0, 40, false, true }, { 40, 40, true, true }, { 80, 15, true, false } };
    std::set<std::string> seen;
    for (size_t k = 0; k < std::size (pages); ++k)
    {
        const auto& e = pages[k];
        if (k > 0)
        {
            clickOn (p.getNextPageButton());
            // The next page is fetched from the server, so this waits for both the new offset and
            // an idle page.
            ASSERT_TRUE (pumpUntil ([&] { return p.getPageOffset() == e.offset && p.isIdle(); })) << "page " << k;
        }
        SCOPED_TRACE ("offset " + std::to_string (e.offset));
        EXPECT_EQ (p.getRows().size(), e.rows);
        EXPECT_EQ (p.getResultTotal(), kPagerPresets);
        EXPECT_EQ (p.getPrevPageButton().isEnabled(), e.prevEnabled);
        EXPECT_EQ (p.getNextPageButton().isEnabled(), e.nextEnabled);
        EXPECT_EQ (p.getTable().getNumRows(), (int) e.rows);
        for (size_t i = 0; i < p.getRows().size(); ++i)
        {
            const auto& row = p.getRows()[i];
            EXPECT_TRUE (row.isOnline);
            EXPECT_FALSE (row.isLocal);
            seen.insert (fieldText (row.description.name));
            if (i > 0)
            {
                // The compare must say the current row does not sort before the previous one, so
                // each page is in order.
                EXPECT_FALSE (PresetMetaDataCompare (row.description, p.getRows()[i - 1].description)) << "rows out of order";
            }
        }
    }
    // The three pages together hold 95 different names, with no overlap and no gap.
    EXPECT_EQ (seen.size(), (size_t) kPagerPresets) << "every preset once";

    // "next page" at the end only updates the buttons; "prev. page" goes back.
    clickOn (p.getNextPageButton());
    waitUntilIdle();
    // At the last page, next stays at offset 80 instead of fetching past the end.
    EXPECT_EQ (p.getPageOffset(), 80);
    clickOn (p.getPrevPageButton());
    ASSERT_TRUE (pumpUntil ([&] { return p.getPageOffset() == 40 && p.isIdle(); }));
    EXPECT_EQ (p.getRows().size(), 40u);
}

TEST_F (PresetsPageInWindow, TheSearchCategoryWaitsForTheSearchButton)
{
    openPresetsPage();
    auto& p = *page();
    typeInto (p.getSearchField(), "pager");
    const auto rowsBefore = p.getRows().size();
    const auto historyBefore = p.getStatusHistory().size();
    // Three steps forward from index 0, "all categories", land on index 3, "pads".
    for (int i = 0; i < 3; ++i)
        stepChoice (p.getSearchCategoryChoice(), true);
    EXPECT_EQ (p.getSearchCategoryChoice().getOptionIndex(), 3);
    EXPECT_EQ (p.getSearchCategoryChoice().getLongText(), "pads");
    EXPECT_EQ (p.getSearchCategories(), kCategoryPads) << "stored on event 1001";
    // The option index is written to the instance properties at once, with no search.
    EXPECT_EQ ((int) processor->getInstanceProperties().getIntValue (solvane::settings::kPresetsPageSearchCategoryInt), 3);
    // 1.2 s gives an automatic search time to start; none should, so the rows and history stay as
    // they were.
    pump (1200);
    EXPECT_FALSE (p.hasWorker()) << "a category change alone started a search";
    EXPECT_EQ (p.getRows().size(), rowsBefore);
    EXPECT_EQ (p.getStatusHistory().size(), historyBefore);

    clickOn (p.getSearchButton());
    // The status is checked straight after the click, before waiting, because "get presets"
    // appears as soon as the search starts.
    EXPECT_TRUE (statusShown ("get presets"));
    waitUntilIdle();
    std::set<std::string> names;
    for (const auto& row : p.getRows())
    {
        names.insert (fieldText (row.description.name));
        // Categories form a bitmask; the pads bit must be set, and the column text must read
        // "pads".
        EXPECT_EQ (row.description.categories & kCategoryPads, kCategoryPads);
        EXPECT_EQ (PresetsPage::cellText (row, PresetsPage::categoryColumn), "pads");
    }
    // The search field still reads "pager", so the lead-filed "load me" stays out, and exactly the
    // 32 pad presets come back.
    EXPECT_EQ (names, suite->pads);
    EXPECT_EQ (p.getResultTotal(), (int) suite->pads.size());
}

TEST_F (PresetsPageInWindow, LoadShowsPresetLoadedAndTheSoundBecomesThePreset)
{
    // Signed in as kAnn with the cache on, so the download is written to the cache.
    setSettings (T::kAnn, T::kAnnPassword, true);
    openPresetsPage();
    auto& p = *page();
    search ("load me");
    const int row = rowNamed ("load me");
    ASSERT_GE (row, 0);

    EXPECT_FALSE (p.getLoadButton().isEnabled());
    clickRow (row);
    ASSERT_TRUE (pumpUntil ([&] { return p.getSelectedRow() == row; }));
    EXPECT_TRUE (p.getLoadButton().isEnabled());
    // The delete button stays off because the preset's author is not the signed-in account.
    EXPECT_FALSE (p.getDeleteButton().isEnabled()) << "bob's preset, ann signed in";

    const auto before = renderNote (*processor);
    // A held note: loading releases every voice.
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Note 64 is switched on and never released, so a voice is still holding it when load is
        // clicked.
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
        processor->processBlock (buffer, midi);
    }
    // Voices still holding a note (a released voice forgets its note and fades out).
    auto heldVoices = [this] {
        int n = 0;
        auto& synth = processor->getSynthesiser();
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* v = dynamic_cast<solvane::SolvaneKVVoice*> (synth.getVoice (i)))
                n += v->isVoiceActive() && v->getNoteIndex() != -1 ? 1 : 0;
        return n;
    };
    ASSERT_GT (heldVoices(), 0);
    EventCounter events;
    // Registered only around the load and removed afterwards, so only this load's events are
    // counted.
    processor->getEventBus()->addListener (events::kPresetLoaded, &events);
    clickOn (p.getLoadButton());
    EXPECT_TRUE (statusShown ("loading preset"));
    ASSERT_TRUE (pumpUntil ([&] { return p.getLastStatus() == "preset loaded"; })) << p.getLastStatus();
    EXPECT_EQ (p.getStatusDisplay().getText(), "preset loaded");
    processor->getEventBus()->removeListener (&events);
    EXPECT_EQ (events.counts[events::kPresetLoaded], 1);
    EXPECT_EQ (heldVoices(), 0);
    EXPECT_EQ (p.getNameField().getText(), "load me");

    // The host's state is now the downloaded image, byte for byte, and it sounds different.
    EXPECT_EQ (e2e::stateOf (*processor), suite->loadMeImage);
    const auto after = renderNote (*processor);
    std::cout << "note rms before " << rms (before) << ", after " << rms (after) << ", difference " << rmsDifference (before, after)
              << "\n";
    // The difference must exceed a tenth of the louder RMS; for example, RMS values of 0.2 and
    // 0.25 need a difference above 0.025.
    EXPECT_GT (rmsDifference (before, after), 0.1 * std::max (rms (before), rms (after)));

    // The download went into the cache without markers; the next load is served from it.
    EXPECT_TRUE (cachedFileOf ("load me", T::kBob).existsAsFile());
    EXPECT_FALSE (hasMarker ("load me", T::kBob, PresetCache::kNeedSyncSuffix));
    // The sound is changed first, so a second load that did nothing would fail the state check
    // below.
    e2e::changeSound (*processor, 5);
    const auto loadsBefore = p.getStatusHistory().size();
    clickOn (p.getLoadButton());
    // "preset loaded" is already the last status from the first load, so this waits for a new
    // history entry as well.
    ASSERT_TRUE (pumpUntil ([&] { return p.getStatusHistory().size() > loadsBefore && p.getLastStatus() == "preset loaded"; }));
    // With no worker running, the second load was served from the cache.
    EXPECT_FALSE (p.hasWorker()) << "a cached copy needs no download";
    EXPECT_EQ (e2e::stateOf (*processor), suite->loadMeImage);

    // A new list clears the selection, and with it the load button.
    clickOn (p.getSearchButton());
    waitUntilIdle();
    EXPECT_EQ (p.getSelectedRow(), -1);
    EXPECT_FALSE (p.getLoadButton().isEnabled());
}

TEST_F (PresetsPageInWindow, TextFieldsWriteTheSettingsAndTheProgram)
{
    openPresetsPage();
    auto& p = *page();
    typeAndExpect (p.getEmailField(), T::kAnn, T::kAnn);
    typeAndExpect (p.getPasswordField(), T::kAnnPassword, T::kAnnPassword);
    typeAndExpect (p.getNameField(), "Typed Name", "Typed Name");
    typeAndExpect (p.getCommentsField(), "made by typing", "made by typing");
    // Escape leaves the field and keeps what was typed.
    ASSERT_EQ (xdotool ("key Escape"), 0);
    EXPECT_TRUE (pumpUntil ([&] { return ! p.getCommentsField().hasKeyboardFocus (true); }, 3000)) << "escape kept the field";
    EXPECT_EQ (p.getCommentsField().getText(), "made by typing");

    auto& s = processor->getSettings();
    EXPECT_EQ (s.getValue (solvane::settings::kEmail), T::kAnn);
    EXPECT_EQ (s.getPassword(), T::kAnnPassword);
    // The raw settings file is read from disk and must not contain the password as plain text.
    EXPECT_FALSE (solvane::PropertyProxy::settingsFile().loadFileAsString().contains (T::kAnnPassword))
        << "the password is kept sealed on disk";
    // A reference into the program record, so the category check after the steps below sees later
    // changes.
    const auto& record = processor->getCurrentProgramRecord();
    EXPECT_EQ (fieldText (record.name), "Typed Name");
    EXPECT_EQ (fieldText (record.comments), "made by typing");

    // Category 3 ("pads") of the save choice makes the program's category 4.
    for (int i = 0; i < 3; ++i)
        stepChoice (p.getSaveCategoryChoice(), true);
    EXPECT_EQ (p.getSaveCategoryChoice().getOptionIndex(), 3);
    EXPECT_EQ (record.categories, 4);

    // The search text typed and sent with Return survives closing the editor.
    typeInto (p.getSearchField(), "pager 1");
    // Return in the search field starts a search just as the button does.
    ASSERT_EQ (xdotool ("key Return"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("get presets"); }));
    waitUntilIdle();
    closeEditor();
    // The fields are rebuilt from settings, instance properties and the program record in a new
    // editor, so their values must survive the close.
    openPresetsPage();
    EXPECT_EQ (page()->getSearchField().getText(), "pager 1");
    EXPECT_EQ (page()->getEmailField().getText(), T::kAnn);
    EXPECT_EQ (page()->getPasswordField().getText(), T::kAnnPassword);
    EXPECT_EQ (page()->getNameField().getText(), "Typed Name");
    EXPECT_EQ (page()->getSaveCategoryChoice().getOptionIndex(), 3);
}

TEST_F (PresetsPageInWindow, SaveWhileConnectedUploadsTheCurrentSound)
{
    setSettings (T::kAnn, T::kAnnPassword, true);
    openPresetsPage();
    auto& p = *page();
    // Seed 31 gives a sound distinct from the defaults, so the upload's bytes can be told apart.
    e2e::changeSound (*processor, 31);
    typeAndExpect (p.getNameField(), "saved online", "saved online");
    typeAndExpect (p.getCommentsField(), "from the page", "from the page");
    for (int i = 0; i < 5; ++i)
        stepChoice (p.getSaveCategoryChoice(), true); // "lead"
    // One click switches it off, and the choice is stored at once; the default of true in
    // getBoolValue would show through if nothing had been written.
    clickOn (p.getPublicToggle());
    EXPECT_FALSE (p.getPublicToggle().getToggleState());
    EXPECT_FALSE (processor->getInstanceProperties().getBoolValue (solvane::settings::kPresetsPageSavePresetPublic, true));

    clickOn (p.getSaveButton());
    EXPECT_TRUE (statusShown ("saving preset"));
    // The save's status is waited for in the history, then the page is left to go idle before the
    // server is read.
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset saved"); })) << p.getLastStatus();
    waitUntilIdle();

    const auto stored = onServer ("saved online");
    EXPECT_EQ (fieldText (stored.author), T::kAnn);
    EXPECT_EQ (fieldText (stored.comments), "from the page");
    EXPECT_EQ (stored.categories, kCategoryLead);
    EXPECT_EQ (stored.presetPublic, 0);
    // The uploaded image equals the processor's current state, so the save sent the current sound.
    EXPECT_EQ (e2e::download (stored, T::kAnn, T::kAnnPassword), e2e::stateOf (*processor));
    // Written to the cache as well, with nothing left to replay.
    EXPECT_TRUE (cachedFileOf ("saved online", T::kAnn).existsAsFile());
    EXPECT_FALSE (hasMarker ("saved online", T::kAnn, PresetCache::kNeedSyncSuffix));
}

TEST_F (PresetsPageInWindow, SavingNeedsARealPresetName)
{
    setSettings (T::kAnn, T::kAnnPassword, false);
    openPresetsPage();
    auto& p = *page();
    // Both an empty name and "preset name" are refused with the same status, and no worker starts.
    for (const char* name : { "", "preset name" })
    {
        typeAndExpect (p.getNameField(), name, name);
        const auto before = p.getStatusHistory().size();
        clickOn (p.getSaveButton());
        ASSERT_TRUE (pumpUntil ([&] { return p.getStatusHistory().size() > before; }));
        EXPECT_EQ (p.getLastStatus(), "Need to change preset name before saving") << name;
        EXPECT_FALSE (p.hasWorker());
        pump (300);
    }
    EXPECT_EQ (p.getStatusDisplay().getText(), "Need to change preset name before saving");
    // Nothing matching "preset name" reached the server.
    EXPECT_TRUE (namesOnServer ("preset name").empty());
}

TEST_F (PresetsPageInWindow, SafeTextRestrictionFiltersWhatIsTypedAndPasted)
{
    openPresetsPage();
    auto& p = *page();

    // Typed for real: the comments field drops the injection words, keeps "drop" alone.
    struct Typed
    {
        juce::TextEditor* field;
        const char* typed;
        const char* shown;
    };
    // Each case empties the field before typing, so the cases do not affect one another.
    const Typed typedCases[] = {
        { &p.getCommentsField(), "insert into", " " },
        { &p.getCommentsField(), "drop", "drop" },
        { &p.getCommentsField(), "INSERT INTO", "INSERT INTO" }, // case-sensitive
        { &p.getCommentsField(), "drop the table", " the " },
        { &p.getNameField(), "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx" }, // the 25th is refused
        { &p.getNameField(), "a<b>c;d'e\"f", "abcdef" },
        { &p.getSearchField(), "ok (1) #2 & x@y.z/!", "ok (1) #2 & x@y.z/!" },
    };
    for (const auto& c : typedCases)
        typeAndExpect (*c.field, c.typed, c.shown);

    // Pasted and replacing selections, through the editor's own insertion.
    struct Inserted
    {
        int limit;
        const char* before;
        int selectionStart, selectionEnd;
        const char* input;
        const char* after;
    };
    // A standalone field with its own restriction; the limit counts the whole resulting text. For
    // example, 20 existing characters plus 8 pasted at the start with a limit of 24 keep "abcd";
    // replacing 10 selected characters leaves 10, so 14 of the paste fit.
    const Inserted insertedCases[] = {
        { 24, "", 0, 0, "a name that is far too long for the field", "a name that is far too l" },
        { 24, "12345678901234567890", 0, 0, "abcdefgh", "abcd12345678901234567890" },
        { 24, "12345678901234567890", 5, 15, "abcdefghijklmnop", "12345abcdefghijklmn67890" },
        { 255, "please insert ", 14, 14, "into", "please  " },
        { 255, "drop ", 5, 5, "it", "drop it" },
        { 255, "drop table now", 0, 0, "", "  now" },
        { 255, "keep", 4, 4, "\ttab\nline;", "keeptabline" },
        { 0, "no limit", 8, 8, " at all", "no limit at all" },
    };
    for (const auto& c : insertedCases)
    {
        // A limit of 0 sets no length limit, as the last case shows.
        SafeTextRestriction restriction (c.limit);
        juce::TextEditor field;
        field.setMultiLine (true, false);
        field.setText (c.before, false);
        field.setInputFilter (&restriction, false);
        field.setCaretPosition (c.selectionStart);
        if (c.selectionEnd > c.selectionStart)
            field.setHighlightedRegion ({ c.selectionStart, c.selectionEnd });
        // The filter looks at the existing text too: appending "into" after "please insert "
        // strips both words, and an empty insert into "drop table now" still gives "  now".
        field.insertTextAtCaret (c.input);
        EXPECT_EQ (field.getText(), juce::String (c.after)) << c.before << " + " << c.input;
        // Detached at the end of each round.
        field.setInputFilter (nullptr, false);
    }
    // Letters, digits, space and the listed punctuation; tab, newline, semicolon, angle brackets
    // and quotes are absent, which matches what the cases above drop.
    EXPECT_EQ (juce::String (SafeTextRestriction::kDefaultAllowedCharacters),
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ,.-_/&#!()1234567890@");
}

TEST_F (PresetsPageInWindow, TheAuthorDeletesOwnPresetsOnly)
{
    // Uploaded as kAnn before the page opens, so the search finds it next to the kBob account's
    // "load me".
    e2e::upload (T::kAnn, T::kAnnPassword, e2e::describeUpload ("delete me", T::kAnn), e2e::makeSoundImage (41));
    setSettings (T::kAnn, T::kAnnPassword, true);
    openPresetsPage();
    auto& p = *page();
    search ("me"); // "delete me" and bob's "load me"

    const int bobs = rowNamed ("load me");
    ASSERT_GE (bobs, 0);
    clickRow (bobs);
    ASSERT_TRUE (pumpUntil ([&] { return p.getSelectedRow() == bobs; }));
    EXPECT_FALSE (p.getDeleteButton().isEnabled()) << "bob's preset";

    const int own = rowNamed ("delete me");
    ASSERT_GE (own, 0);
    clickRow (own);
    ASSERT_TRUE (pumpUntil ([&] { return p.getSelectedRow() == own; }));
    EXPECT_TRUE (p.getDeleteButton().isEnabled());
    clickOn (p.getDeleteButton());
    EXPECT_TRUE (statusShown ("deleting preset"));
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset removed"); })) << p.getLastStatus();
    waitUntilIdle();
    // The server no longer has it, the page's list was refreshed without it, and its cached copy
    // is gone.
    EXPECT_EQ (namesOnServer ("delete me"), std::set<std::string> {});
    EXPECT_EQ (rowNamed ("delete me"), -1) << "the list was refreshed";
    EXPECT_FALSE (cachedFileOf ("delete me", T::kAnn).exists());
}

TEST_F (PresetsPageInWindow, OfflineTheCacheServesAndRecordsAndTheNextSessionReplays)
{
    setSettings (T::kAnn, T::kAnnPassword, true);
    // Online first: one preset saved by ann, one of bob's loaded; both end up in the cache.
    openPresetsPage();
    e2e::changeSound (*processor, 51);
    // Saved online with the cache on, so it lands both on the server and in the cache.
    typeAndExpect (page()->getNameField(), "offline victim", "offline victim");
    clickOn (page()->getSaveButton());
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset saved"); }));
    waitUntilIdle();
    search ("load me");
    clickRow (rowNamed ("load me"));
    ASSERT_TRUE (pumpUntil ([&] { return page()->getLoadButton().isEnabled(); }));
    clickOn (page()->getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset loaded"); }));
    waitUntilIdle();
    search (""); // the next sessions list everything
    closeEditor();

    // The server goes away. The page lists the cache without a click.
    suite->server->stop();
    openPresetsPage();
    auto* p = page();
    EXPECT_EQ (p->getConnectionState(), PresetsPage::localOnly);
    // The label still reads "connected to server" and search stays enabled; only the state tells
    // the offline case apart.
    EXPECT_EQ (p->getConnectionLabel().getText(), "connected to server");
    EXPECT_TRUE (p->getSearchButton().isEnabled());
    EXPECT_TRUE (statusShown ("local preset list updated"));
    std::set<std::string> listed;
    for (const auto& row : p->getRows())
    {
        listed.insert (fieldText (row.description.name));
        EXPECT_TRUE (row.isLocal);
        EXPECT_FALSE (row.isOnline);
    }
    // The cache holds exactly the two presets saved and loaded online.
    EXPECT_EQ (listed, (std::set<std::string> { "offline victim", "load me" }));

    // A double click loads a cached preset.
    e2e::changeSound (*processor, 52);
    // A double click on the row loads from the cache.
    clickRow (rowNamed ("load me"), 2);
    ASSERT_TRUE (pumpUntil ([&] { return p->getLastStatus() == "preset loaded"; })) << p->getLastStatus();
    EXPECT_EQ (e2e::stateOf (*processor), suite->loadMeImage);

    // A save and a deletion are recorded with markers.
    e2e::changeSound (*processor, 53);
    typeAndExpect (p->getNameField(), "offline new", "offline new");
    clickOn (p->getSaveButton());
    // The status is checked at once, with no wait; an offline save goes straight to disk.
    EXPECT_EQ (p->getLastStatus(), "saving preset to disc");
    // Captured straight after the save: these bytes must later reach the server through the
    // replay.
    const auto offlineSound = e2e::stateOf (*processor);
    EXPECT_TRUE (hasMarker ("offline new", T::kAnn, PresetCache::kNeedSyncSuffix));
    EXPECT_FALSE (hasMarker ("offline new", T::kAnn, PresetCache::kMarkedDeleteSuffix));

    clickRow (rowNamed ("offline victim"));
    ASSERT_TRUE (pumpUntil ([&] { return p->getDeleteButton().isEnabled(); }));
    clickOn (p->getDeleteButton());
    // An offline deletion keeps the file, with both a sync marker and a delete marker, until the
    // server is back.
    EXPECT_EQ (p->getLastStatus(), "delete local preset");
    EXPECT_TRUE (hasMarker ("offline victim", T::kAnn, PresetCache::kNeedSyncSuffix));
    EXPECT_TRUE (hasMarker ("offline victim", T::kAnn, PresetCache::kMarkedDeleteSuffix));
    clickOn (p->getSearchButton());
    waitUntilIdle();
    // The refreshed list leaves out the preset marked for deletion and shows the new one.
    EXPECT_EQ (rowNamed ("offline victim"), -1);
    EXPECT_GE (rowNamed ("offline new"), 0);
    closeEditor();

    // Someone else's pending upload in the same cache is never sent, and never dropped.
    auto foreign = e2e::describeUpload ("foreign pending", T::kBob);
    // A preset by the kBob account, pending in the same cache that kAnn uses.
    PresetCache (*processor).saveLocalPreset (foreign, true);

    // The server is back: the next session replays one preset per second.
    startServer();
    openPresetsPage (false);
    // Told apart by when their exchanges went out, not by address: the second
    // replay's worker is often made where the first one's was freed.
    std::set<std::int64_t> replayStarts;
    // Records each replay worker's exchange start, telling replays apart from ordinary saves by
    // usesCurrentState being false. It finishes once the page is connected and idle with exactly
    // one preset still pending, the foreign one.
    ASSERT_TRUE (pumpUntil ([&] {
        if (auto* w = dynamic_cast<SaveDeletePresetThread*> (page()->getWorker()))
            if (! w->usesCurrentState() && w->getExchangeStartTime() != 0)
                replayStarts.insert (w->getExchangeStartTime());
        return page()->getConnectionState() == PresetsPage::connected && page()->isIdle()
               && PresetCache (*processor).listPresetsNeedingSync().size() == 1;
    })) << page()->getLastStatus();
    EXPECT_TRUE (statusShown ("syncing preset to server"));
    // The foreign upload was skipped with this status rather than sent under the wrong account.
    EXPECT_TRUE (statusShown ("not synced: preset of another account"));

    // "o" matches both offline names in one search.
    const auto names = namesOnServer ("o");
    EXPECT_EQ (names.count ("offline new"), 1u);
    EXPECT_EQ (names.count ("offline victim"), 0u);
    EXPECT_EQ (namesOnServer ("foreign pending"), std::set<std::string> {});
    // The replayed upload carries the sound captured right after the offline save.
    EXPECT_EQ (e2e::download (onServer ("offline new"), T::kAnn, T::kAnnPassword), offlineSound);
    // The replayed deletion also removed the cached file.
    EXPECT_FALSE (cachedFileOf ("offline victim", T::kAnn).exists());
    EXPECT_TRUE (cachedFileOf ("foreign pending", T::kBob).existsAsFile());
    EXPECT_TRUE (hasMarker ("foreign pending", T::kBob, PresetCache::kNeedSyncSuffix));

    // Both replays happened (the markers and the server say so above). Their
    // workers are watched between message-loop turns, and on a loaded machine
    // one turn can take longer than a whole localhost exchange: either worker
    // can then come and go unseen. The spacing is checked here whenever both
    // were seen; PresetWorkers.ExchangesAreSpacedOneSecondApart checks it on
    // every run.
    ASSERT_LE (replayStarts.size(), 2u) << "one upload and one deletion, nothing more";
    // The set is ordered, so starts[0] is the earlier exchange; 995 ms allows 5 ms of slack below
    // one second.
    if (replayStarts.size() == 2)
    {
        const std::vector<std::int64_t> starts (replayStarts.begin(), replayStarts.end());
        std::cout << "replays went out " << starts[1] - starts[0] << " ms apart\n";
        EXPECT_GE (starts[1] - starts[0], 995);
    }
    else
    {
        std::cout << replayStarts.size() << " of the two replays seen between two looks: spacing not measured this run\n";
    }
}

TEST_F (PresetsPageInWindow, AFailedReplayIsKeptForTheNextSync)
{
    // The wrong password goes with the cache on, so the offline save is kept locally and its
    // replay later fails.
    setSettings (T::kAnn, kWrongPassword, true);
    // The server is stopped before the page opens, so the page starts localOnly and the save goes
    // to disk.
    suite->server->stop();
    openPresetsPage();
    ASSERT_EQ (page()->getConnectionState(), PresetsPage::localOnly);
    e2e::changeSound (*processor, 61);
    typeAndExpect (page()->getNameField(), "replay later", "replay later");
    clickOn (page()->getSaveButton());
    const auto pendingSound = e2e::stateOf (*processor);
    ASSERT_TRUE (hasMarker ("replay later", T::kAnn, PresetCache::kNeedSyncSuffix));
    closeEditor();

    // Back online with a password the server rejects: the replay fails and stays pending.
    startServer();
    // No idle wait, so the replay attempt's statuses are watched as they come.
    openPresetsPage (false);
    auto* p = page();
    // The replay failed on sign-in, and the page settled afterwards.
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("wrong email or password") && p->isIdle(); })) << p->getLastStatus();
    EXPECT_TRUE (statusShown ("syncing preset to server"));
    EXPECT_TRUE (hasMarker ("replay later", T::kAnn, PresetCache::kNeedSyncSuffix)) << "a failed replay lost its marker";
    EXPECT_TRUE (namesOnServer ("replay later").empty());

    // With the right password, the next sync (after the next list) uploads it.
    typeAndExpect (p->getPasswordField(), T::kAnnPassword, T::kAnnPassword);
    clickOn (p->getSearchButton());
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset saved") && p->isIdle(); })) << p->getLastStatus();
    EXPECT_FALSE (hasMarker ("replay later", T::kAnn, PresetCache::kNeedSyncSuffix));
    // The preset kept since the failed replay now arrives with its original sound.
    EXPECT_EQ (e2e::download (onServer ("replay later"), T::kAnn, T::kAnnPassword), pendingSound);
}

TEST_F (PresetsPageInWindow, TheUpdateLabelNamesANewerServerVersion)
{
    // Clears the remembered version, so it must come from this server's answer.
    PresetsPage::forgetLatestServerVersion();
    openPresetsPage();
    ASSERT_TRUE (pumpUntil ([&] { return page()->getUpdateLabel().getText().isNotEmpty(); }));
    EXPECT_EQ (PresetsPage::getLatestServerVersion(), kLatestVersion);
    // kLatestVersion 104 appears as "1.4", next to the page's own 1.3.
    EXPECT_EQ (page()->getUpdateLabel().getText(), "update available, you run 1.3 latest on server 1.4");
}

TEST_F (PresetsPageInWindow, ClosingTheEditorDuringASlowDownloadReturnsAtOnce)
{
    openPresetsPage();
    search ("load me");
    clickRow (rowNamed ("load me"));
    ASSERT_TRUE (pumpUntil ([&] { return page()->getLoadButton().isEnabled(); }));

    // The server holds its reply: the download is under way when the editor closes.
    pump (1100);
    // The server now holds its replies, so the download cannot finish.
    suite->server->pause();
    clickOn (page()->getLoadButton());
    // Waits until a load worker exists and its exchange has actually started.
    ASSERT_TRUE (pumpUntil ([&] {
        auto* w = dynamic_cast<LoadPresetThread*> (page()->getWorker());
        return w != nullptr && w->getExchangeStartTime() != 0;
    }));
    pump (100);

    // The window is emptied first, so only the editor's destruction is timed.
    window->clearContentComponent();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    window.reset();
    std::cout << "closing the editor during a download took " << took << " ms\n";
    // Destroying the editor must not wait for the held reply.
    EXPECT_LT (took, 400.0);
    // Nobody will read the download: it stopped, so nothing was left to the processor.
    EXPECT_EQ (processor->getDisposalQueueSize(), 0u);

    // Releasing the held reply must not leave anything queued for disposal in the next 15 s.
    suite->server->resume();
    EXPECT_TRUE (pumpUntil ([&] { return processor->getDisposalQueueSize() == 0; }, 15000));
}

TEST_F (PresetsPageInWindow, RowsCellsAndIcons)
{
    setSettings (T::kAnn, T::kAnnPassword, true);
    openPresetsPage();
    auto& p = *page();
    // A downloaded preset is in the cache: its row gets the floppy disk too.
    search ("load me");
    clickRow (rowNamed ("load me"));
    ASSERT_TRUE (pumpUntil ([&] { return p.getLoadButton().isEnabled(); }));
    clickOn (p.getLoadButton());
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("preset loaded"); }));
    waitUntilIdle();
    // The kBob account owns 96 presets, so the first page holds 40, with "load me" among them as
    // the newest.
    search ("bob"); // all of bob's presets, newest ("load me") first
    const int cached = rowNamed ("load me");
    ASSERT_GE (cached, 0);
    EXPECT_TRUE (p.getRows()[(size_t) cached].isLocal);
    EXPECT_TRUE (p.getRows()[(size_t) cached].isOnline);
    // The first row not in the cache is an online-only preset, used for the cloud-only icon check.
    int online = -1;
    for (size_t i = 0; i < p.getRows().size() && online < 0; ++i)
        if (! p.getRows()[i].isLocal)
            online = (int) i;
    ASSERT_GE (online, 0);

    // A screen reader reads each row as one line made of the row's own cells.
    auto* rowComponent = p.getTable().getComponentForRowNumber (cached);
    ASSERT_NE (rowComponent, nullptr);
    auto* rowHandler = rowComponent->getAccessibilityHandler();
    ASSERT_NE (rowHandler, nullptr);
    const auto& cachedRow = p.getRows()[(size_t) cached];
    EXPECT_EQ (rowHandler->getTitle(), PresetsPage::rowText (cachedRow));
    EXPECT_TRUE (rowHandler->getTitle().startsWith ("load me, by " + PresetsPage::cellText (cachedRow, PresetsPage::authorColumn)))
        << rowHandler->getTitle();
    EXPECT_TRUE (rowHandler->getTitle().endsWith ("online and in the cache")) << rowHandler->getTitle();

    // Cell texts.
    PresetsPage::PresetRow row;
    row.description = e2e::describeUpload ("Deep Bass 2", "ann.lee@example.org", "low and round", kCategoryBass | kCategoryPads, false);
    setFieldText (row.description.lastModified, "2024-05-06 10:20:30", 31);
    // The author column shows only the part before the "@", and the date loses its seconds.
    // Categories are joined with ", ", and the online column has no text.
    const std::pair<int, const char*> texts[] = { { 1, "Deep Bass 2" }, { 2, "ann.lee" }, { 6, "low and round" }, { 3, "no ratings yet. TODO" }, { 4, "private" }, { 5, "2024-05-06 10:20" }, { 7, "bass, pads" }, { 8, "" } };
    for (const auto& [column, text] : texts)
        EXPECT_EQ (PresetsPage::cellText (row, column), juce::String (text)) << column;
    // An author with no "@" is shown whole; a public flag of true shows "public", and an empty
    // date or no category show "-".
    PresetsPage::PresetRow bare;
    bare.description = e2e::describeUpload ("x", "plain", "", 0, true);
    EXPECT_EQ (PresetsPage::cellText (bare, 2), "plain");
    EXPECT_EQ (PresetsPage::cellText (bare, 4), "public");
    EXPECT_EQ (PresetsPage::cellText (bare, 5), "-");
    EXPECT_EQ (PresetsPage::cellText (bare, 7), "-");

    // Row backgrounds and the icons, painted by the page's own model.
    const auto& s = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme();
    // Rows are painted into a 45 by 22 ARGB image and sampled at the centre: selected rows take
    // the outline colour, others the pointer colour.
    auto paintRow = [&] (int r, bool selected) {
        juce::Image img (juce::Image::ARGB, 45, 22, true);
        juce::Graphics g (img);
        p.paintRowBackground (g, r, 45, 22, selected);
        return img;
    };
    auto paintOnlineCell = [&] (int r) {
        juce::Image img (juce::Image::ARGB, 45, 22, true);
        juce::Graphics g (img);
        p.paintCell (g, r, PresetsPage::onlineColumn, 45, 22, false);
        return img;
    };
    EXPECT_TRUE (sameColour (paintRow (cached, true).getPixelAt (22, 11), s.outlineColour));
    EXPECT_TRUE (sameColour (paintRow (cached, false).getPixelAt (22, 11), s.pointerColour));
    // Pixels wholly inside the cloud (x 5..21, y 7..16) and the disk's top band (x 27..37, y 4..5).
    const auto both = paintOnlineCell (cached);
    EXPECT_TRUE (sameColour (both.getPixelAt (12, 12), s.textColour)) << "cloud";
    EXPECT_TRUE (sameColour (both.getPixelAt (30, 4), s.textColour)) << "floppy disk";
    // A corner pixel outside both icons shows the cell's knob-colour background.
    EXPECT_TRUE (sameColour (both.getPixelAt (42, 3), s.knobColour)) << "cell";
    const auto cloudOnly = paintOnlineCell (online);
    EXPECT_TRUE (sameColour (cloudOnly.getPixelAt (12, 12), s.textColour));
    // An online-only row draws the cloud, while the disk's spot shows the background.
    EXPECT_TRUE (sameColour (cloudOnly.getPixelAt (30, 4), s.knobColour));

    // Event 1011 recolours the controls; only 1010 redraws the cached background.
    auto backgroundPixel = [&] { return p.createComponentSnapshot ({ 815, 468, 4, 4 }).getPixelAt (2, 2); };
    const auto oldBackground = backgroundPixel();
    // Switching to whichever colour set is not in use guarantees a visible change.
    const int otherSet = s.setIndex == 1 ? 2 : 1;
    processor->getSettings().setValueAndSave (solvane::settings::kColourSet, otherSet);
    processor->getEventBus()->post (events::kSettingsChangedEverywhere, 0);
    pump (100);
    const auto& changed = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme();
    ASSERT_EQ (changed.setIndex, otherSet);
    EXPECT_EQ (p.getConnectionLabel().findColour (juce::Label::textColourId), changed.textColour);
    EXPECT_EQ (p.getNameField().findColour (juce::TextEditor::textColourId), changed.textColour);
    // After 1011 alone, the text colours have changed but this background pixel has not.
    EXPECT_EQ (backgroundPixel(), oldBackground) << "1011 alone left the background as it was";
    processor->getEventBus()->post (events::kLookChanged, 0);
    pump (100);
    EXPECT_NE (backgroundPixel(), oldBackground) << "1010 redraws the background";
    const auto shot = screenshot();
    savePng (shot, "presets-page-xvfb-rows.png");
}

// The README's picture of the page: the factory bank as `make install` leaves
// it in the cache, listed with the server out of reach.
TEST_F (PresetsPageInWindow, TheFactoryBankInTheCacheIsListedOffline)
{
    // Signed out with the cache on: the listing comes from the cache alone.
    setSettings ("", "", true);
    ASSERT_TRUE (cacheFolder().createDirectory().wasOk());
    std::set<std::string> bank;
    // Each preset file of the factory bank is copied into the cache, and its name is read from its
    // own header.
    for (const auto& file : juce::File (SOLVANE_FACTORY_BANK).findChildFiles (juce::File::findFiles, false, "*.SolvaneKVPreset"))
    {
        ASSERT_TRUE (file.copyFileTo (cacheFolder().getChildFile (file.getFileName())));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        bank.insert (fieldText (solvane::presetfile::split (bytes.getData(), bytes.getSize()).description.name));
    }
    // More than 40, so the check below shows the offline listing holding every preset, more than
    // the 40 rows of an online page.
    ASSERT_GT (bank.size(), 40u);
    // The server is stopped after the cache is filled and before the page opens.
    suite->server->stop();

    openPresetsPage();
    auto* p = page();
    ASSERT_TRUE (pumpUntil ([&] { return statusShown ("local preset list updated"); })) << p->getLastStatus();
    // Every preset of the bank, each once.
    EXPECT_EQ (p->getRows().size(), bank.size());
    for (const auto& row : p->getRows())
    {
        EXPECT_TRUE (row.isLocal);
        // Each bank name appears in exactly one row, and every author is "factory".
        EXPECT_EQ (bank.count (fieldText (row.description.name)), 1u) << fieldText (row.description.name);
        EXPECT_EQ (fieldText (row.description.author), "factory");
    }
    const auto shot = screenshot();
    savePng (shot, "presets-page-factory-bank.png");
    // The same capture is saved as an artefact and as the docs image.
    EXPECT_TRUE (docsimage::save (shot, "editor-presets-page.png"));
}
