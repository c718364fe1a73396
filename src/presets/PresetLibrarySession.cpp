/*
 * Runs the presets page's work on the message thread. User actions either change the rows directly
 * from the local cache or start the one background worker, and step() later tells the finished
 * worker apart by its type, folds its result into rows, connection state and status, and drops it.
 * Only one worker exists at a time, so most actions return early while one runs; requests that
 * arrive meanwhile wait as flags (refresh, metadata, sync queue load), which step() serves one per
 * call once no worker is left. Changes made offline are marked in the cache, and after each list
 * the marked presets are queued and replayed one per second through store workers. The newest
 * server version is shared by all sessions through one process-wide atomic.
 */
#include "presets/PresetLibrarySession.h"

#include "core/EventAggregator.h"
#include "core/ProgramRecord.h"
#include "core/PropertyProxy.h"
#include "host/PresetLibraryHost.h"
#include "presets/GetMetaDataThread.h"
#include "presets/ListPresetThread.h"
#include "presets/LoadPresetThread.h"
#include "presets/PresetCache.h"
#include "presets/SaveDeletePresetThread.h"
#include "presets/UpdateServerIpThread.h"
#include "protocol/ProgramImage.h"
#include "protocol/UserPresentException.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
namespace keys = solvane::settings;

// Shared by every session of the process: the newest program version a
// server reported, 0 while none did.
std::atomic<int> latestServerVersion { 0 };

// The local cache keeps a change of another account that waits for its sync.
constexpr const char* kOtherAccountsPendingPreset = "unsynced preset of another account has this name";
// Status texts for a local write that wrote nothing, shown by showCacheProblem.
constexpr const char* kCacheWriteFailed = "cannot write the preset to disc";
// Shown by syncStep when a queued preset belongs to an account other than the page's e-mail.
constexpr const char* kNotSyncedOtherAccount = "not synced: preset of another account";

// Matches a server row to a cached preset by author and name together, so two accounts' presets
// with the same name stay apart.
bool sameAuthorAndName (const PresetMetaData& a, const PresetMetaData& b)
{
    return fieldText (a.author) == fieldText (b.author) && fieldText (a.name) == fieldText (b.name);
}

// stable_sort keeps the incoming order among rows the comparison treats as equal, so ties show in
// the same order on every list.
void sortRows (std::vector<PresetLibrarySession::PresetRow>& rows)
{
    std::stable_sort (rows.begin(), rows.end(), [] (const PresetLibrarySession::PresetRow& a, const PresetLibrarySession::PresetRow& b) {
        return PresetMetaDataCompare (a.description, b.description);
    });
}
} // namespace

PresetLibrarySession::PresetLibrarySession (PresetLibraryHost& l, EventAggregator* bus, View& v)
    : library (l), eventBus (bus), view (v)
{
}

PresetLibrarySession::~PresetLibrarySession()
{
    // The session owns the worker, so it is dealt with before the session goes: ended here or
    // passed to the host.
    handOverWorker();
}

void PresetLibrarySession::start()
{
    // Every session begins with the address lookup; until collectAddressOrStoreWorker collects it,
    // connectionState stays notAnswered.
    startWorker (std::make_unique<UpdateServerIpThread> (library));
}

void PresetLibrarySession::handOverWorker()
{
    if (worker == nullptr)
        return;
    // Uploads and deletions are never told to stop; while running they go to the host's disposal
    // queue, so the server change the user asked for still completes.
    const bool finishesOnItsOwn = dynamic_cast<SaveDeletePresetThread*> (worker.get()) != nullptr;
    // A finished worker is dropped at once. Any other running one is asked to stop and dropped
    // when signalAndWaitForEnd reports it ended; otherwise it goes to the disposal queue.
    if (! worker->isThreadRunning() || (! finishesOnItsOwn && worker->signalAndWaitForEnd()))
        worker.reset();
    else
        library.appendToDisposalQueue (std::move (worker));
}

int PresetLibrarySession::getLatestServerVersion() noexcept
{
    return latestServerVersion.load();
}

void PresetLibrarySession::forgetLatestServerVersion() noexcept
{
    // Back to 0, so the next list collected in any session asks the server for its version again.
    latestServerVersion.store (0);
}

//==============================================================================
void PresetLibrarySession::showStatus (const juce::String& text, bool held)
{
    // lastStatus lets keepStatusShown tell a repeated text from a new one. The history is trimmed
    // from the front: with limit 200 and 201 entries, removeRange (0, 1) drops the oldest.
    lastStatus = text;
    statusHistory.add (text);
    if (statusHistory.size() > kStatusHistoryLimit)
        statusHistory.removeRange (0, statusHistory.size() - kStatusHistoryLimit);
    ++statusCount;
    view.statusShown (text, held);
}

void PresetLibrarySession::keepStatusShown (const juce::String& text)
{
    // Re-shown at every step while it lasts, but it is one status, not one per paint.
    if (lastStatus != text)
        showStatus (text, false);
    else
        view.statusShown (text, false);
}

// Each call builds a new PresetCache over the host; the session keeps no cache object of its own.
PresetCache PresetLibrarySession::cache() const { return PresetCache (library); }

bool PresetLibrarySession::isCacheUsable() const
{
    // The cache is used only while the setting is non-zero; a missing setting reads as 0, so it is
    // off unless enabled.
    return library.getSettings().getIntValue (keys::kEnableLocalCache, 0) != 0;
}

bool PresetLibrarySession::isNameValid (const juce::String& name)
{
    // Empty names and both placeholder texts, the current and the older one, are refused.
    return name.isNotEmpty() && name != kOldNamePlaceholder && name != kNamePlaceholder;
}

bool PresetLibrarySession::isOwnRow (int row) const
{
    // Compares the row's author with the e-mail the page holds now, so editing the e-mail changes
    // which rows count as own. An invalid row is never own.
    return isValidRow (row) && juce::String (fieldText (rows[(size_t) row].description.author)) == view.getEmail();
}

void PresetLibrarySession::startWorker (std::unique_ptr<PresetsPageThread> w)
{
    worker = std::move (w);
    // Assigning replaces any worker held; every caller besides start() first makes sure none
    // exists.
    worker->startThread();
}

//==============================================================================
void PresetLibrarySession::step()
{
    if (worker != nullptr)
    {
        // The worker's dynamic type tells which request it serves; anything other than a list,
        // load or metadata worker is the address lookup or a save/delete worker, handled together.
        if (dynamic_cast<ListPresetThread*> (worker.get()) != nullptr)
            collectListWorker();
        else if (dynamic_cast<LoadPresetThread*> (worker.get()) != nullptr)
            collectLoadWorker();
        else if (dynamic_cast<GetMetaDataThread*> (worker.get()) != nullptr)
            collectMetaDataWorker();
        else
            collectAddressOrStoreWorker();
        // While a worker exists nothing new starts; queued requests wait for a later step.
        return;
    }

    // Queued work is served one item per step, in this order: refresh, metadata, loading the sync
    // queue, then one replay.
    if (refreshRequested)
        listRequest (true);
    else if (metadataRequested)
    {
        startWorker (std::make_unique<GetMetaDataThread> (library));
        // The page hears of the version check both here, when it starts, and in
        // collectMetaDataWorker when it ends.
        view.serverVersionChanged();
    }
    else if (loadSyncQueueRequested)
    {
        // With the cache off the queue stays empty, but the flag is still cleared below so the
        // request is not retried on every step.
        if (isCacheUsable())
        {
            const auto pending = cache().listPresetsNeedingSync();
            // Assigning replaces the queue, so a preset left from an earlier load is not queued
            // twice.
            syncQueue.assign (pending.begin(), pending.end());
        }
        loadSyncQueueRequested = false;
    }
    else if (! syncQueue.empty())
        syncStep();
}

void PresetLibrarySession::collectListWorker()
{
    // step() chose this method by the worker's type, so the static_cast matches it.
    auto& list = static_cast<ListPresetThread&> (*worker);
    if (list.isThreadRunning())
    {
        // Called on every step while the list runs, yet keepStatusShown records the text once.
        keepStatusShown ("updating preset list");
        return;
    }

    if (list.hasSucceeded())
    {
        // Rows are rebuilt from the server result, each marked online, then marked local when the
        // cache holds a preset with the same author and name.
        rows.clear();
        for (const auto& d : list.getResult())
            rows.push_back ({ d, true, false });
        sortRows (rows);
        const auto local = cache().listLocalPresets();
        for (auto& row : rows)
            row.isLocal = std::any_of (local.begin(), local.end(),
                                       [&] (const PresetMetaData& d) { return sameAuthorAndName (d, row.description); });
        view.rowsReplaced();
        showStatus ("preset list updated", false);
        // The version is asked for only while no session of the process has stored one.
        if (latestServerVersion.load() == 0)
            metadataRequested = true;
    }
    else
        showStatus (list.getErrorMessage(), false);

    // Every row carries the result total and its page's offset; the first row's values are taken.
    // An empty result keeps the previous paging.
    if (! rows.empty())
    {
        resultTotal = rows.front().description.listTotal;
        pageOffset = rows.front().description.listOffset;
    }
    refreshRequested = false;
    worker.reset();
    view.rowsNeedRepaint();
    view.loadAvailabilityChanged();
    view.pagingChanged();
    // After every list, successful or not, the sync queue is reloaded from the cache on a later
    // step.
    loadSyncQueueRequested = true;
}

void PresetLibrarySession::collectLoadWorker()
{
    auto& loader = static_cast<LoadPresetThread&> (*worker);
    if (loader.isThreadRunning())
        return;

    if (! loader.hasSucceeded())
        showStatus (loader.getErrorMessage(), false);
    else
    {
        try
        {
            const auto& bytes = loader.getBytes();
            // The smaller of the reported size and the bytes held is used, so the load never reads
            // past the buffer: size 5000 with 4096 bytes loads 4096.
            const int size = juce::jmin (loader.getSize(), (int) bytes.size());
            // A return of 0 means the image was refused and the current sound stays.
            if (library.loadFromBytes (bytes.data(), size, true) == 0)
                showStatus ("malformed or old format preset", false);
            else
                completeLoad (true, loadingRow);
        }
        catch (const UserPresentException& e)
        {
            showStatus (e.what(), false);
        }
    }
    worker.reset();
    // Cleared on every outcome; the index only belongs to the load just collected.
    loadingRow = -1;
    library.releaseAllVoices();
    view.loadAvailabilityChanged();
}

void PresetLibrarySession::collectMetaDataWorker()
{
    auto& meta = static_cast<GetMetaDataThread&> (*worker);
    if (meta.isThreadRunning())
        return;
    // Cleared whether or not the server answered, so a failed check is retried only when a later
    // list finds the version still 0.
    metadataRequested = false;
    if (auto description = meta.getMetaData())
        latestServerVersion.store (description->programVersion);
    view.serverVersionChanged();
    worker.reset();
}

void PresetLibrarySession::collectAddressOrStoreWorker()
{
    if (worker->isThreadRunning())
        return;

    auto* store = dynamic_cast<SaveDeletePresetThread*> (worker.get());
    if (worker->hasSucceeded())
    {
        // Any success, lookup or store, shows the server is reachable.
        connectionState = connected;
        listRequest (true);
        if (store != nullptr)
        {
            if (replayInFlight != nullptr)
            {
                // The server has it now: only at this point does the replay stop being pending.
                if (store->getMode() == SaveDeletePresetThread::remove)
                    cache().deleteLocalPreset (*replayInFlight, false);
                cache().clearSyncMarkers (*replayInFlight);
            }
            showStatus (store->getMode() == SaveDeletePresetThread::remove ? "preset removed" : "preset saved", false);
            // After a store the list is refreshed on a later step only with the cache on and no
            // replays waiting, so queued replays run before a refresh.
            if (isCacheUsable() && syncQueue.empty())
                refreshRequested = true;
        }
    }
    else
    {
        // Only a failed address lookup switches to local-only; a failed store keeps the connection
        // state.
        if (store == nullptr)
            connectionState = localOnly;
        // A failed replay keeps its file and markers for the next sync.
        showStatus (worker->getErrorMessage(), false);
    }
    // Reset on both outcomes; after a failure the cache markers stay, so the next queue load picks
    // the preset up again.
    replayInFlight.reset();
    worker.reset();
    view.connectionChanged();
    view.loadAvailabilityChanged();
}

//==============================================================================
void PresetLibrarySession::storeSearchSettings()
{
    auto& props = library.getInstanceProperties();
    const int index = view.getSearchCategoryIndex();
    // The category choice becomes bits here, so searchCategories follows the menu only once
    // settings are stored.
    searchCategories = categoryBitsFromChoiceIndex (index);
    props.setValue (keys::kPresetsPageSearchCategoryInt, index);
    props.setValue (keys::kPresetsPageSearchText, view.getSearchText());
}

void PresetLibrarySession::listRequest (bool quiet)
{
    storeSearchSettings();
    // The page's selection is cleared on every request, even when no list starts.
    view.selectionCleared();

    // A list starts while the lookup is still pending as well as when connected, using the current
    // pageOffset that nextPage and previousPage set.
    if ((connectionState == notAnswered || connectionState == connected) && worker == nullptr)
    {
        if (! quiet)
            showStatus ("get presets", true);
        auto list = std::make_unique<ListPresetThread> (library, view.getSearchText(), pageOffset);
        list->setCategories (searchCategories);
        startWorker (std::move (list));
    }
    else if (connectionState == localOnly)
    {
        // The rows stay as they are while a worker exists (a load still refers to its row).
        if (isCacheUsable() && worker == nullptr)
            listLocalPresets();
        // Cleared even with the cache off, so an offline page stops asking. While notAnswered or
        // connected with a worker running, the flag stays set and step() tries again.
        refreshRequested = false;
    }
}

void PresetLibrarySession::listLocalPresets()
{
    // Filtering is done here in place of the server: category 0 matches all, otherwise one shared
    // bit is needed; the text must occur in the name case-sensitively, so "Pad" matches "Warm Pad"
    // but not "warm pad".
    const auto text = view.getSearchText().toStdString();
    rows.clear();
    for (const auto& d : cache().listLocalPresets())
    {
        if (searchCategories != 0 && (d.categories & searchCategories) == 0)
            continue;
        if (! text.empty() && fieldText (d.name).find (text) == std::string::npos)
            continue;
        // Local rows are never marked online.
        rows.push_back ({ d, false, true });
    }
    sortRows (rows);
    view.rowsReplaced();
    view.rowsNeedRepaint();
    showStatus ("local preset list updated", false);
    view.loadAvailabilityChanged();
    view.pagingChanged();
}

void PresetLibrarySession::load()
{
    if (! isValidRow (selectedRow))
    {
        showStatus ("select row first.", false);
        return;
    }
    if (worker != nullptr)
        return;
    showStatus ("loading preset", true);

    try
    {
        // A cached copy loads without the server; only when loadCachedPreset returns false does a
        // download worker start.
        if (cache().loadCachedPreset (rows[(size_t) selectedRow].description))
        {
            // false: the copy came from the cache, so it is not written back.
            completeLoad (false, selectedRow);
            library.releaseAllVoices();
            view.loadAvailabilityChanged();
            return;
        }
    }
    catch (const UserPresentException& e)
    {
        showStatus (e.what(), false);
        return;
    }

    // Remembers which row the download is for, since the selection may change before the worker is
    // collected.
    loadingRow = selectedRow;
    startWorker (std::make_unique<LoadPresetThread> (library, rows[(size_t) selectedRow].description));
}

void PresetLibrarySession::completeLoad (bool withCacheWrite, int row)
{
    // Only a download is written to the cache, only with the cache on, and only while the row
    // index is still valid.
    if (withCacheWrite && isCacheUsable() && isValidRow (row))
        cache().saveDownloadedPreset (rows[(size_t) row].description);
    showStatus ("preset loaded", false);
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kPresetLoaded, 0);
    library.checkSplinePoints();

    const auto& record = library.getCurrentProgramRecord();
    // The page shows the name and comments stored in the loaded program, not those of the row.
    view.programShown (juce::String (fieldText (record.name)), juce::String (fieldText (record.comments)));
    if (isValidRow (selectedRow))
        view.publicFlagShown (rows[(size_t) selectedRow].description.presetPublic != 0);
}

void PresetLibrarySession::save (const juce::String& name, const juce::String& comments, bool isPublic)
{
    if (! isNameValid (name))
    {
        showStatus ("Need to change preset name before saving", false);
        return;
    }
    if (worker != nullptr)
        return;

    // Every save starts with no rating and takes its categories from the current program, which
    // saveCategoryChosen sets.
    PresetMetaData description = makeEmptyPresetMetaData();
    setFieldText (description.name, name.toStdString(), kMaxDescriptionText);
    setFieldText (description.author, view.getEmail().toStdString(), kMaxDescriptionText);
    setFieldText (description.comments, comments.toStdString(), kMaxDescriptionText);
    description.rating = 0.0;
    description.nrOfRatings = 0;
    description.categories = library.getCurrentProgramRecord().categories;
    description.presetPublic = isPublic ? 1 : 0;
    description.programVersion = solvane::image::kVersion;

    // Only connected counts as online; while the lookup is still pending the save goes to disc
    // with the sync flag set.
    const bool online = connectionState == connected;
    if (online)
        showStatus ("saving preset", true);
    else
        showStatus ("saving preset to disc", false);
    // The worker takes the sound as it is now; the local copy holds the same.
    auto upload = online ? std::make_unique<SaveDeletePresetThread> (library, description, SaveDeletePresetThread::save, true) : nullptr;
    // The cache is written whether online or not; its second argument is true only offline.
    showCacheProblem (cache().saveLocalPreset (description, ! online));
    if (upload != nullptr)
        startWorker (std::move (upload));
}

void PresetLibrarySession::showCacheProblem (const PresetCache::Write& write)
{
    using Result = PresetCache::Write::Result;
    // A write that worked shows nothing here; the caller has already shown its own status.
    if (write.result == Result::pendingOfAnother)
        showStatus (kOtherAccountsPendingPreset, false);
    else if (write.result == Result::failed)
        showStatus (kCacheWriteFailed, false);
}

void PresetLibrarySession::remove()
{
    if (worker != nullptr || ! isValidRow (selectedRow))
        return;
    showStatus ("deleting preset", true);
    const bool online = connectionState == connected;
    const PresetMetaData forServer = rows[(size_t) selectedRow].description;
    // Offline, this text replaces "deleting preset" at once.
    if (! online)
        showStatus ("delete local preset", false);
    showCacheProblem (cache().deleteLocalPreset (rows[(size_t) selectedRow].description, ! online));
    if (online)
        startWorker (std::make_unique<SaveDeletePresetThread> (library, forServer, SaveDeletePresetThread::remove, true));
}

void PresetLibrarySession::syncStep()
{
    // Steps keep a second apart; an early one waits for a later step rather
    // than holding up the message thread.
    const auto now = PresetsPageThread::nowMs();
    // With spacing 1000 ms, a step at 1500 after one at 1000 returns and leaves the queue as it
    // is; a step at 2000 or later goes on. lastSyncStep 0 means no step yet, so the first runs at
    // once.
    if (lastSyncStep != 0 && now - lastSyncStep < kSyncStepSpacingMs)
        return;
    lastSyncStep = now;

    // Copied before pop_front, which would end the element's lifetime.
    const PresetMetaData front = syncQueue.front();
    syncQueue.pop_front();
    // Compared with the e-mail the page holds now, not the one of any earlier step.
    if (fieldText (front.author) != view.getEmail().toStdString())
    {
        // Presets of other accounts are never uploaded, and never dropped
        // either: the file and its marker wait until that account syncs.
        showStatus (kNotSyncedOtherAccount, false);
        return;
    }

    showStatus ("syncing preset to server", false);
    // The cache's deletion marker decides whether the replay deletes or saves.
    const auto mode = cache().isMarkedForDeletion (front) ? SaveDeletePresetThread::remove : SaveDeletePresetThread::save;
    replayInFlight = std::make_unique<PresetMetaData> (front);
    startWorker (std::make_unique<SaveDeletePresetThread> (library, front, mode, false));
}

//==============================================================================
void PresetLibrarySession::requestList()
{
    listRequest (false);
}

void PresetLibrarySession::searchSubmitted()
{
    listRequest (false);
    library.getInstanceProperties().setValue (keys::kPresetsPageSearchText, view.getSearchText());
}

void PresetLibrarySession::nextPage()
{
    // Offset 40, total 100: 80 is below 100, so the offset moves to 80. From 80, 120 is not below
    // 100, so the offset stays and only the paging controls are updated. A refresh is asked for
    // either way.
    if (pageOffset + kPageSize < resultTotal)
        pageOffset += kPageSize;
    else
        view.pagingChanged();
    refreshRequested = true;
}

void PresetLibrarySession::previousPage()
{
    // Offsets at or below kPageSize fall to 0, never below: 100 goes to 60, 40 and 30 go to 0.
    pageOffset = pageOffset > kPageSize ? pageOffset - kPageSize : 0;
    refreshRequested = true;
}

void PresetLibrarySession::selectRow (int row)
{
    // Not checked here; every use goes through isValidRow.
    selectedRow = row;
}

void PresetLibrarySession::emailEdited (const juce::String& email)
{
    library.getSettings().setValueAndSave (keys::kEmail, email);
    storeSearchSettings();
}

void PresetLibrarySession::passwordEdited (const juce::String& password)
{
    library.getSettings().setPasswordAndSave (password);
    storeSearchSettings();
}

void PresetLibrarySession::nameEdited (const juce::String& name)
{
    // The name is cut to kNameLength characters before it is set on the current program.
    library.setCurrentProgramName (name.substring (0, (int) solvane::image::kNameLength).toRawUTF8());
    storeSearchSettings();
}

void PresetLibrarySession::commentsEdited (const juce::String& text)
{
    auto& comments = library.getCurrentProgramRecord().comments;
    // The array is zeroed first, so no tail of an earlier, longer comment stays behind a shorter
    // one.
    const std::string kept = text.toStdString().substr (0, solvane::image::kCommentsLength);
    std::memset (comments, 0, sizeof comments);
    std::memcpy (comments, kept.data(), kept.size());
    storeSearchSettings();
}

void PresetLibrarySession::searchCategoryChosen()
{
    storeSearchSettings();
}

void PresetLibrarySession::saveCategoryChosen (int optionIndex)
{
    // Set on the current program, from where save() takes the categories.
    library.getCurrentProgramRecord().categories = categoryBitsFromChoiceIndex (optionIndex);
}

void PresetLibrarySession::publicChosen (bool isPublic)
{
    library.getInstanceProperties().setValue (keys::kPresetsPageSavePresetPublic, isPublic);
}
