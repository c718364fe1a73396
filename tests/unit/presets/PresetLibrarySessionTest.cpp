// The presets page's session without a page or a server: what the user's
// entries change in the program, the settings and the instance's page
// settings, and the requests it refuses before any worker starts.
#include "core/ProgramRecord.h"
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetLibrarySession.h"

#include <gtest/gtest.h>

namespace
{
namespace keys = solvane::settings;

// The page as plain fields: what the user typed, and what was shown.
struct PlainView : PresetLibrarySession::View
{
    // Each getter returns the field the test set, which stands in for what the user typed.
    juce::String getSearchText() const override { return searchText; }
    int getSearchCategoryIndex() const override { return searchCategoryIndex; }
    juce::String getEmail() const override { return email; }
    // Records every status text in order, so the test can compare it with the session's own
    // history.
    void statusShown (const juce::String& text, bool) override { shown.add (text); }
    void rowsReplaced() override {}
    void rowsNeedRepaint() override {}
    // The two counters let tests check how often the session cleared the selection or updated
    // paging.
    void selectionCleared() override { ++selectionClears; }
    void loadAvailabilityChanged() override {}
    void pagingChanged() override { ++pagingUpdates; }
    void connectionChanged() override {}
    void serverVersionChanged() override {}
    void programShown (const juce::String&, const juce::String&) override {}
    void publicFlagShown (bool) override {}

    juce::String searchText, email { "ann.lee@example.org" };
    int searchCategoryIndex = 0;
    juce::StringArray shown;
    int selectionClears = 0, pagingUpdates = 0;
};

// The account is a per-user setting every instance shares: put back as found.
struct SessionFixture
{
    ~SessionFixture()
    {
        processor.getSettings().setValueAndSave (keys::kEmail, email);
        processor.getSettings().setPasswordAndSave (password);
    }
    // Members initialise in declaration order. The processor must exist before email and password
    // are read from its settings, and view before session, which keeps a reference to it.
    ZuviDevi2AudioProcessor processor;
    const juce::String email = processor.getSettings().getValue (keys::kEmail);
    const juce::String password = processor.getSettings().getPassword();
    PlainView view;
    PresetLibrarySession session { processor, processor.getEventBus(), view };
};
} // namespace

TEST (PresetLibrarySession, EntriesGoToTheProgramTheSettingsAndThePageSettings)
{
    SessionFixture f;
    auto& record = f.processor.getCurrentProgramRecord();
    auto& props = f.processor.getInstanceProperties();

    // The name field keeps 24 characters: "a name much longer than " is exactly 24, trailing space
    // included.
    f.session.nameEdited ("a name much longer than twenty-four characters");
    EXPECT_EQ (fieldText (record.name), "a name much longer than ") << "24 characters kept";
    f.session.commentsEdited ("warm pad");
    EXPECT_EQ (fieldText (record.comments), "warm pad");
    // An empty entry must clear the whole field, not leave the tail of "warm pad".
    f.session.commentsEdited ("");
    EXPECT_EQ (fieldText (record.comments), "") << "nothing of the old comments stays";

    struct Category
    {
        int optionIndex;
        std::int32_t bits; // no category, bass 1, keys 2, pads 4, drums 8, lead 16
    };
    // Options 1 to 5 map to one category bit each, for example option 3 gives pads, bit 4. Option
    // 0 and the out-of-range 6 give no category.
    for (const auto c : { Category { 0, 0 }, Category { 1, 1 }, Category { 3, 4 }, Category { 5, 16 }, Category { 6, 0 } })
    {
        f.session.saveCategoryChosen (c.optionIndex);
        EXPECT_EQ (record.categories, c.bits) << c.optionIndex;
    }

    // Search index 4 means drums, bit 8. Both the index and the typed text must also land in the
    // instance's page settings.
    f.view.searchCategoryIndex = 4;
    f.view.searchText = "bright";
    f.session.searchCategoryChosen();
    EXPECT_EQ (f.session.getSearchCategories(), 8);
    EXPECT_EQ (props.getIntValue (keys::kPresetsPageSearchCategoryInt, -1), 4);
    EXPECT_EQ (props.getValue (keys::kPresetsPageSearchText), "bright");

    // Each read uses the opposite default, so only a stored value passes.
    f.session.publicChosen (false);
    EXPECT_FALSE (props.getBoolValue (keys::kPresetsPageSavePresetPublic, true));
    f.session.publicChosen (true);
    EXPECT_TRUE (props.getBoolValue (keys::kPresetsPageSavePresetPublic, false));

    // Email and password go to the settings every instance shares, which is why the fixture
    // restores them.
    f.session.emailEdited ("bob@example.org");
    EXPECT_EQ (f.processor.getSettings().getValue (keys::kEmail), "bob@example.org");
    f.session.passwordEdited ("b0b-Pa55");
    EXPECT_EQ (f.processor.getSettings().getPassword(), "b0b-Pa55");
    EXPECT_TRUE (f.session.getStatusHistory().isEmpty()) << "entries show no status";
}

TEST (PresetLibrarySession, RefusesWhatItCannotDoWithoutStartingAWorker)
{
    SessionFixture f;
    // A new session has not heard from a server, asks for a list at once and so is not idle.
    EXPECT_EQ (f.session.getConnectionState(), PresetLibrarySession::notAnswered);
    EXPECT_TRUE (f.session.isRefreshRequested()) << "the first step asks for a list";
    EXPECT_FALSE (f.session.isIdle());

    // The empty name and both placeholder names are refused with the same status, and no worker
    // starts.
    for (const char* name : { "", "preset name", "insert preset name here" })
    {
        f.session.save (name, "comments", true);
        EXPECT_EQ (f.session.getLastStatus(), "Need to change preset name before saving") << name;
        EXPECT_FALSE (f.session.hasWorker()) << name;
    }
    EXPECT_TRUE (PresetLibrarySession::isNameValid ("preset name 2"));

    f.session.load();
    EXPECT_EQ (f.session.getLastStatus(), "select row first.");
    // Removing with nothing selected must add no status at all.
    const auto statuses = f.session.getStatusCount();
    f.session.remove();
    EXPECT_EQ (f.session.getStatusCount(), statuses) << "nothing selected: nothing to delete";
    EXPECT_FALSE (f.session.hasWorker());
    // The view received exactly the statuses the session recorded, in the same order.
    EXPECT_EQ (f.view.shown, f.session.getStatusHistory()) << "every status reached the page";

    // No result yet: paging stays on the first page and only asks for a new list.
    f.session.nextPage();
    EXPECT_EQ (f.session.getPageOffset(), 0);
    EXPECT_EQ (f.view.pagingUpdates, 1);
    f.session.previousPage();
    EXPECT_EQ (f.session.getPageOffset(), 0);
    EXPECT_TRUE (f.session.isRefreshRequested());
}

TEST (PresetLibrarySession, StatusHistoryKeepsTheLatestAndARepeatedStatusCountsOnce)
{
    SessionFixture f;
    // Five more statuses than the history keeps.
    for (int i = 0; i < PresetLibrarySession::kStatusHistoryLimit + 5; ++i)
        f.session.showStatus ("status " + juce::String (i), false);
    // The oldest are dropped first: statuses 0 to 4 are gone, so "status 5" is the first entry.
    // The count still includes all 205.
    ASSERT_EQ (f.session.getStatusHistory().size(), 200);
    EXPECT_EQ (f.session.getStatusHistory()[0], "status 5");
    EXPECT_EQ (f.session.getStatusCount(), 205);

    // The same text repeated by keepStatusShown counts once (205 becomes 206), yet the view is
    // told ten times (205 + 10 shown).
    for (int i = 0; i < 10; ++i)
        f.session.keepStatusShown ("updating preset list");
    EXPECT_EQ (f.session.getStatusCount(), 206);
    EXPECT_EQ (f.view.shown.size(), 205 + 10) << "still shown at every step";
    EXPECT_EQ (f.view.shown[f.view.shown.size() - 1], "updating preset list");
}
