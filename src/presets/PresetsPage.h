#pragma once
#include "protocol/PresetMetaData.h"
#include "presets/PresetsPageThread.h"
#include "ui/GuiPage.h"

#include <deque>
#include <memory>
#include <vector>

class MultiChoice;
class ParameterShower;
class SafeTextRestriction;

// The editor page of the preset library: browse and search the server's
// presets (or the local cache when the server is out of reach), load one
// into the synthesizer, save the current sound, delete own presets, and enter
// the account. One background worker at a time does the talking; the page
// collects it, starts queued work and replays offline changes from its paint.
class PresetsPage : public GuiPage,
                    public juce::TableListBoxModel,
                    public juce::TextEditor::Listener
{
public:
    static constexpr int kWidth = 829, kHeight = 740;
    static constexpr int kRepaintIntervalMs = 33;
    static constexpr int kPageSize = 40;
    static constexpr int kSaveCategoryChoiceId = 100001;
    static constexpr int kSearchCategoryChoiceId = 100002;
    static constexpr int kSearchTextLimit = 256, kNameLimit = 24, kCommentsLimit = 255;
    static constexpr std::size_t kMaxDescriptionText = 127;
    static constexpr int kSyncStepSpacingMs = 1000;

    enum ConnectionState
    {
        notAnswered = 0, // the address lookup has not ended yet
        connected = 1,
        localOnly = 2 // the lookup failed: local presets only
    };

    // Table columns, by id.
    enum Column
    {
        nameColumn = 1,
        authorColumn = 2,
        ratingColumn = 3,
        publicColumn = 4,
        lastModifiedColumn = 5,
        commentsColumn = 6,
        categoryColumn = 7,
        onlineColumn = 8
    };

    struct PresetRow
    {
        PresetMetaData description;
        bool isOnline = false; // came from the server
        bool isLocal = false;  // a cached copy exists
    };

    PresetsPage (ZuviDevi2AudioProcessor& processor, const juce::Font& labelFont, const juce::Font& titleFont,
                 const juce::Font& thirdFont, const juce::Font& largeFont, EventAggregator* eventBus,
                 ZuviDevi2AudioProcessorEditor* editor, const juce::String& name, UiTextures& textures,
                 solvane::ParameterValue* parameters);
    ~PresetsPage() override;

    // Makes every editor build this page when the user asks for the presets.
    static void registerWithEditor();

    // GuiPage / Component
    void paint (juce::Graphics&) override;
    void onEvent (int id, int value) override;
    void buttonClicked (juce::Button*) override;

    // TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;

    // TextEditor::Listener
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    void showStatus (const juce::String& text, bool held);
    // A status that the periodic step shows again at every step while it lasts.
    void keepStatusShown (const juce::String& text);
    // The text of a table cell (everything but the icon column).
    static juce::String cellText (const PresetRow& row, int columnId);

    // For the tests and the editor
    int getConnectionState() const noexcept { return connectionState; }
    const std::vector<PresetRow>& getRows() const noexcept { return rows; }
    int getSelectedRow() const noexcept { return selectedRow; }
    int getPageOffset() const noexcept { return pageOffset; }
    int getResultTotal() const noexcept { return resultTotal; }
    std::int32_t getSearchCategories() const noexcept { return searchCategories; }
    bool hasWorker() const noexcept { return worker != nullptr; }
    PresetsPageThread* getWorker() const noexcept { return worker.get(); }
    std::size_t getSyncQueueSize() const noexcept { return syncQueue.size(); }
    bool isRefreshRequested() const noexcept { return refreshRequested; }
    // No worker and nothing queued: every request so far has been served.
    bool isIdle() const noexcept
    {
        return worker == nullptr && ! refreshRequested && ! loadSyncQueueRequested && ! metadataRequested && syncQueue.empty();
    }
    const juce::String& getLastStatus() const noexcept { return lastStatus; }
    // The latest status texts shown, oldest first: at most kStatusHistoryLimit,
    // and a status that stays up while a request runs counts once.
    const juce::StringArray& getStatusHistory() const noexcept { return statusHistory; }
    static constexpr int kStatusHistoryLimit = 200;
    // How many statuses were shown since construction.
    std::int64_t getStatusCount() const noexcept { return statusCount; }
    static int getLatestServerVersion() noexcept;
    static void forgetLatestServerVersion() noexcept;

    juce::TableListBox& getTable() noexcept { return table; }
    ParameterShower& getStatusDisplay() noexcept { return *statusDisplay; }
    juce::TextButton& getPrevPageButton() noexcept { return prevPageButton; }
    juce::TextButton& getNextPageButton() noexcept { return nextPageButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::TextButton& getLoadButton() noexcept { return loadButton; }
    juce::TextButton& getSearchButton() noexcept { return searchButton; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getSynthButton() noexcept { return synthButton; }
    juce::ToggleButton& getPublicToggle() noexcept { return publicToggle; }
    juce::TextEditor& getSearchField() noexcept { return searchField; }
    juce::TextEditor& getNameField() noexcept { return nameField; }
    juce::TextEditor& getCommentsField() noexcept { return commentsField; }
    juce::TextEditor& getEmailField() noexcept { return emailField; }
    juce::TextEditor& getPasswordField() noexcept { return passwordField; }
    MultiChoice& getSearchCategoryChoice() noexcept { return *searchCategoryChoice; }
    MultiChoice& getSaveCategoryChoice() noexcept { return *saveCategoryChoice; }
    juce::Label& getConnectionLabel() noexcept { return connectionLabel; }
    juce::Label& getUpdateLabel() noexcept { return updateLabel; }
    juce::Label& getVersionLabel() noexcept { return versionLabel; }

private:
    // The periodic step, run at the end of every paint.
    void runStateStep();
    void collectListWorker();
    void collectLoadWorker();
    void collectMetaDataWorker();
    void collectAddressOrStoreWorker();
    void startWorker (std::unique_ptr<PresetsPageThread> w);

    void listRequest (bool quiet);
    void listLocalPresets();
    void storeSearchSettings();
    void load();
    void completeLoad (bool withCacheWrite, int row);
    void save();
    void remove();
    void syncStep();
    bool isCacheUsable() const;
    bool isValidRow (int row) const noexcept { return row >= 0 && row < (int) rows.size(); }
    static bool isNameValid (const juce::String& name);

    void updateLoadButton();
    void updatePagingButtons();
    void updateConnectionLabel();
    void updateUpdateLabel();
    void applyColours();
    void drawBackground();
    void setUpTextField (juce::TextEditor& field, const juce::String& placeholder, juce::Rectangle<int> bounds);

    // State
    std::unique_ptr<PresetsPageThread> worker;
    int connectionState = notAnswered;
    std::vector<PresetRow> rows;
    int selectedRow = -1;
    int pageOffset = 0;
    int resultTotal = 0;
    std::int32_t searchCategories = 0;
    std::deque<PresetMetaData> syncQueue;
    bool refreshRequested = true;
    bool loadSyncQueueRequested = false;
    bool metadataRequested = false;
    // The replay a store worker is running for, if any; its markers are
    // cleared only once the server confirmed it.
    std::unique_ptr<PresetMetaData> replayInFlight;
    std::int64_t lastSyncStep = 0;
    int loadingRow = -1;
    juce::String lastStatus;
    juce::StringArray statusHistory;
    std::int64_t statusCount = 0;

    juce::Image background;
    bool backgroundDirty = true;
    juce::Font largeFont;

    // Controls, in construction order
    juce::TableListBox table;
    juce::TextButton prevPageButton { "prev. page" }, nextPageButton { "next page" }, deleteButton { "delete preset" },
        loadButton { "load selected" }, searchButton { "search" }, saveButton { "save preset" }, synthButton { "synth" };
    juce::ToggleButton publicToggle { "public" };
    std::unique_ptr<MultiChoice> searchCategoryChoice, saveCategoryChoice;
    std::unique_ptr<SafeTextRestriction> searchRestriction, nameRestriction, commentsRestriction;
    juce::TextEditor searchField { "presetSearchTextEditor" }, nameField { "presetNameTextEditor" },
        commentsField { "presetCommentsTextEditor" }, emailField { "emailTextBox" }, passwordField { "passwordTextBox" };
    std::unique_ptr<ParameterShower> statusDisplay;
    juce::Label connectionLabel { "connectedToServerLabel" }, updateLabel { "updateLabel" }, versionLabel { "versionLabel" };
    bool destroying = false;
};
