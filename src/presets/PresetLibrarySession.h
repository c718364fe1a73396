#pragma once
#include "presets/PresetCache.h"
#include "presets/PresetsPageThread.h"
#include "protocol/PresetMetaData.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class EventAggregator;
class PresetLibraryHost;

// The state of the presets page without the page: the connection, the rows
// of the current result page and the selection, the search, the one
// background worker and what it brings back, loading, saving and deleting,
// the replay of changes made while the server was out of reach, and the
// status texts. The page shows it and hands it what the user does; the
// periodic step (step()) collects finished workers and starts queued work.
// Message thread only.
class PresetLibrarySession
{
public:
    static constexpr int kPageSize = 40;
    static constexpr std::size_t kMaxDescriptionText = 127;
    static constexpr int kSyncStepSpacingMs = 1000;
    static constexpr int kStatusHistoryLimit = 200;
    static constexpr const char* kNamePlaceholder = "insert preset name here";
    static constexpr const char* kOldNamePlaceholder = "preset name";

    enum ConnectionState
    {
        notAnswered = 0, // the address lookup has not ended yet
        connected = 1,
        localOnly = 2 // the lookup failed: local presets only
    };

    struct PresetRow
    {
        PresetMetaData description;
        bool isOnline = false; // came from the server
        bool isLocal = false;  // a cached copy exists
    };

    // The page as the session sees it: what the user has entered, read when
    // it is needed (fields report their changes later than they happen), and
    // what the session asks the page to show.
    class View
    {
    public:
        virtual ~View() = default;
        virtual juce::String getSearchText() const = 0;
        virtual int getSearchCategoryIndex() const = 0;
        virtual juce::String getEmail() const = 0;

        virtual void statusShown (const juce::String& text, bool held) = 0;
        virtual void rowsReplaced() = 0;
        virtual void rowsNeedRepaint() = 0;
        virtual void selectionCleared() = 0;
        virtual void loadAvailabilityChanged() = 0;
        virtual void pagingChanged() = 0;
        virtual void connectionChanged() = 0;
        virtual void serverVersionChanged() = 0;
        // After a load: the program's own name and comments.
        virtual void programShown (const juce::String& name, const juce::String& comments) = 0;
        virtual void publicFlagShown (bool isPublic) = 0;
    };

    PresetLibrarySession (PresetLibraryHost& library, EventAggregator* eventBus, View& view);
    ~PresetLibrarySession();

    PresetLibrarySession (const PresetLibrarySession&) = delete;
    PresetLibrarySession& operator= (const PresetLibrarySession&) = delete;

    // Starts the address lookup, the first exchange of every session.
    void start();
    // The periodic step: collects a finished worker, else starts queued work.
    void step();
    // What becomes of a running worker when the session goes: a list, load or
    // lookup is told to stop, since nobody will read it; an upload or a
    // deletion is what the user asked of the server and finishes on its own.
    // The instance deletes whatever still runs once its thread has ended.
    void handOverWorker();

    // What the user does
    void requestList();     // the search button
    void searchSubmitted(); // return in the search field
    void nextPage();
    void previousPage();
    void selectRow (int row);
    void load();
    void save (const juce::String& name, const juce::String& comments, bool isPublic);
    void remove();
    void emailEdited (const juce::String& email);
    void passwordEdited (const juce::String& password);
    void nameEdited (const juce::String& name);
    void commentsEdited (const juce::String& comments);
    void searchCategoryChosen();
    void saveCategoryChosen (int optionIndex);
    void publicChosen (bool isPublic);

    void showStatus (const juce::String& text, bool held);
    // A status that the periodic step shows again at every step while it lasts.
    void keepStatusShown (const juce::String& text);

    int getConnectionState() const noexcept { return connectionState; }
    const std::vector<PresetRow>& getRows() const noexcept { return rows; }
    bool isValidRow (int row) const noexcept { return row >= 0 && row < (int) rows.size(); }
    int getSelectedRow() const noexcept { return selectedRow; }
    // The row's preset is the account's own, so the account may delete it.
    bool isOwnRow (int row) const;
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
    bool isCacheUsable() const;
    // The instance's local preset folder.
    PresetCache cache() const;
    const juce::String& getLastStatus() const noexcept { return lastStatus; }
    // The latest status texts shown, oldest first: at most kStatusHistoryLimit,
    // and a status that stays up while a request runs counts once.
    const juce::StringArray& getStatusHistory() const noexcept { return statusHistory; }
    // How many statuses were shown since construction.
    std::int64_t getStatusCount() const noexcept { return statusCount; }

    static bool isNameValid (const juce::String& name);
    // The newest program version a server of this process reported, 0 while none did.
    static int getLatestServerVersion() noexcept;
    static void forgetLatestServerVersion() noexcept;

private:
    // The page's status for a local save or delete that wrote nothing.
    void showCacheProblem (const PresetCache::Write& write);
    void collectListWorker();
    void collectLoadWorker();
    void collectMetaDataWorker();
    void collectAddressOrStoreWorker();
    void startWorker (std::unique_ptr<PresetsPageThread> w);

    void listRequest (bool quiet);
    void listLocalPresets();
    void storeSearchSettings();
    void completeLoad (bool withCacheWrite, int row);
    void syncStep();

    PresetLibraryHost& library;
    EventAggregator* eventBus;
    View& view;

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
};
