#pragma once
#include "presets/PresetLibrarySession.h"
#include "protocol/PresetMetaData.h"
#include "ui/GuiPage.h"

#include <functional>
#include <memory>
#include <vector>

class MultiChoice;
class ParameterShower;
class PresetLibraryHost;
class SafeTextRestriction;

// The editor page of the preset library: browse and search the server's
// presets (or the local cache when the server is out of reach), load one
// into the synthesizer, save the current sound, delete own presets, and enter
// the account. What the page shows and what the user does there go to a
// PresetLibrarySession, which holds the state and runs the one background
// worker at a time; the page steps it at its frame rate.
class PresetsPage : public GuiPage,
                    public juce::TableListBoxModel,
                    public juce::TextEditor::Listener,
                    private PresetLibrarySession::View
{
public:
    static constexpr int kWidth = 829, kHeight = 740;
    static constexpr int kRepaintIntervalMs = 33;
    static constexpr int kPageSize = PresetLibrarySession::kPageSize;
    static constexpr int kSaveCategoryChoiceId = 100001;
    static constexpr int kSearchCategoryChoiceId = 100002;
    static constexpr int kSearchTextLimit = 256, kNameLimit = 24, kCommentsLimit = 255;
    static constexpr std::size_t kMaxDescriptionText = PresetLibrarySession::kMaxDescriptionText;
    static constexpr int kSyncStepSpacingMs = PresetLibrarySession::kSyncStepSpacingMs;

    static constexpr int notAnswered = PresetLibrarySession::notAnswered;
    static constexpr int connected = PresetLibrarySession::connected;
    static constexpr int localOnly = PresetLibrarySession::localOnly;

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

    using PresetRow = PresetLibrarySession::PresetRow;

    PresetsPage (EditorHost& host, PresetLibraryHost& library, const juce::Font& labelFont, const juce::Font& titleFont,
                 const juce::Font& thirdFont, const juce::Font& largeFont, EventAggregator* eventBus,
                 ZuviDevi2AudioProcessorEditor* editor, const juce::String& name, UiTextures& textures,
                 solvane::ParameterValue* parameters);
    ~PresetsPage() override;

    // Makes every editor that has a preset library build this page when the
    // user asks for the presets.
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
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;

    void showStatus (const juce::String& text, bool held) { session.showStatus (text, held); }
    // A status that the periodic step shows again at every step while it lasts.
    void keepStatusShown (const juce::String& text) { session.keepStatusShown (text); }
    // The text of a table cell (everything but the icon column).
    static juce::String cellText (const PresetRow& row, int columnId);
    // A row as a screen reader reads it: name, author, category and where it is kept.
    static juce::String rowText (const PresetRow& row);

    // For the tests and the editor
    PresetLibrarySession& getSession() noexcept { return session; }
    int getConnectionState() const noexcept { return session.getConnectionState(); }
    const std::vector<PresetRow>& getRows() const noexcept { return session.getRows(); }
    int getSelectedRow() const noexcept { return session.getSelectedRow(); }
    int getPageOffset() const noexcept { return session.getPageOffset(); }
    int getResultTotal() const noexcept { return session.getResultTotal(); }
    std::int32_t getSearchCategories() const noexcept { return session.getSearchCategories(); }
    bool hasWorker() const noexcept { return session.hasWorker(); }
    PresetsPageThread* getWorker() const noexcept { return session.getWorker(); }
    std::size_t getSyncQueueSize() const noexcept { return session.getSyncQueueSize(); }
    bool isRefreshRequested() const noexcept { return session.isRefreshRequested(); }
    // No worker and nothing queued: every request so far has been served.
    bool isIdle() const noexcept { return session.isIdle(); }
    const juce::String& getLastStatus() const noexcept { return session.getLastStatus(); }
    // The latest status texts shown, oldest first: at most kStatusHistoryLimit,
    // and a status that stays up while a request runs counts once.
    const juce::StringArray& getStatusHistory() const noexcept { return session.getStatusHistory(); }
    static constexpr int kStatusHistoryLimit = PresetLibrarySession::kStatusHistoryLimit;
    // How many statuses were shown since construction.
    std::int64_t getStatusCount() const noexcept { return session.getStatusCount(); }
    static int getLatestServerVersion() noexcept { return PresetLibrarySession::getLatestServerVersion(); }
    static void forgetLatestServerVersion() noexcept { PresetLibrarySession::forgetLatestServerVersion(); }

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
    // PresetLibrarySession::View
    juce::String getSearchText() const override { return searchField.getText(); }
    int getSearchCategoryIndex() const override;
    juce::String getEmail() const override { return emailField.getText(); }
    void statusShown (const juce::String& text, bool held) override;
    void rowsReplaced() override { table.updateContent(); }
    void rowsNeedRepaint() override { table.repaint(); }
    void selectionCleared() override { table.deselectAllRows(); }
    void loadAvailabilityChanged() override { updateLoadButton(); }
    void pagingChanged() override { updatePagingButtons(); }
    void connectionChanged() override { updateConnectionLabel(); }
    void serverVersionChanged() override { updateUpdateLabel(); }
    void programShown (const juce::String& name, const juce::String& comments) override;
    void publicFlagShown (bool isPublic) override;

    void updateLoadButton();
    void updatePagingButtons();
    void updateConnectionLabel();
    void updateUpdateLabel();
    void applyColours();
    void drawBackground (juce::Graphics&);
    void setUpTextField (juce::TextEditor& field, const juce::String& placeholder, juce::Rectangle<int> bounds);

    PresetLibraryHost& library;
    PresetLibrarySession session;

    juce::Image background;
    bool backgroundDirty = true;
    juce::Font largeFont;

    // The preset list; a screen reader reads each row as one line.
    struct PresetTable : juce::TableListBox
    {
        std::function<juce::String (int)> rowName;
        juce::String getNameForRow (int row) override { return rowName ? rowName (row) : juce::String(); }
    };

    // Controls, in construction order
    PresetTable table;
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
    bool steppedSincePaintTick = false;
};
