#include "presets/PresetsPage.h"

#include "protocol/ProgramImage.h"
#include "core/PropertyProxy.h"
#include "protocol/UserPresentException.h"
#include "plugin/PluginProcessor.h"
#include "presets/GetMetaDataThread.h"
#include "presets/ListPresetThread.h"
#include "presets/LoadPresetThread.h"
#include "presets/PresetRowIcons.h"
#include "presets/SafeTextRestriction.h"
#include "presets/SaveDeletePresetThread.h"
#include "presets/UpdateServerIpThread.h"
#include "ui/MultiChoice.h"
#include "ui/ParameterShower.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/UiTextures.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
namespace keys = solvane::settings;

// Shared by every presets page of the process: the newest program version a
// server reported, 0 while none did.
std::atomic<int> latestServerVersion { 0 };

constexpr float kBackdropOpacity = 0.1f;
constexpr float kMainPanelRadius = 14.0f, kSettingsPanelRadius = 11.2f;
constexpr float kTableBackdropRadius = 5.0f;
constexpr float kRowRadius = 5.0f, kCellInset = 0.7f, kCellRadius = 3.3f;
constexpr int kCaptionBaseline = 690;
constexpr float kPlaceholderAlpha = 0.5f;
constexpr juce::juce_wchar kPasswordBullet = 0x25CF; // the bullet the look and feel draws password fields with

// Column flags: visible, resizable, draggable and listed in the column menu; not sortable.
constexpr int kColumnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                           | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;

struct ColumnSpec
{
    int id;
    const char* title;
    int width, minimumWidth, flags;
};

constexpr ColumnSpec kColumns[] = {
    { PresetsPage::nameColumn, "Name", 195, 50, kColumnFlags },
    { PresetsPage::authorColumn, "author", 95, 50, kColumnFlags },
    { PresetsPage::commentsColumn, "comments", 210, 50, kColumnFlags },
    { PresetsPage::ratingColumn, "rating", 150, 50, 0 },
    { PresetsPage::publicColumn, "public", 45, 45, kColumnFlags },
    { PresetsPage::lastModifiedColumn, "last modified", 90, 50, kColumnFlags },
    { PresetsPage::categoryColumn, "category", 60, 50, kColumnFlags },
    { PresetsPage::onlineColumn, "online", 45, 50, kColumnFlags },
};

constexpr const char* kSearchCategoryOptions[] = { "all categories", "bass", "keys", "pads", "drums", "lead" };
constexpr const char* kSaveCategoryOptions[] = { "no category", "bass", "keys", "pads", "drums", "lead" };
constexpr double kOptionStep = 0.01; // option k of a choice is the value k / 100

constexpr const char* kNamePlaceholder = "insert preset name here";
constexpr const char* kOldNamePlaceholder = "preset name";
constexpr const char* kCommentsPlaceholder = "comments";
// The local cache keeps a change of another account that waits for its sync.
constexpr const char* kOtherAccountsPendingPreset = "unsynced preset of another account has this name";
constexpr const char* kNotSyncedOtherAccount = "not synced: preset of another account";
constexpr const char* kEmailPlaceholder = "you@example.org";
constexpr const char* kPasswordPlaceholder = "password";

juce::StringArray optionsOf (const char* const* options, std::size_t n)
{
    juce::StringArray a;
    for (std::size_t i = 0; i < n; ++i)
        a.add (options[i]);
    return a;
}

juce::String versionText (int version)
{
    char buffer[32];
    return solvane::image::versionText (version, buffer, sizeof buffer);
}

// The save choice index of a category value: the k with 1 << (k - 1) equal to it.
int saveChoiceIndexOf (std::int32_t categories)
{
    if (categories <= 0)
        return 0;
    return juce::jlimit (0, kNumPresetCategories, (int) std::log2 (2.0 * categories));
}

bool sameAuthorAndName (const PresetMetaData& a, const PresetMetaData& b)
{
    return fieldText (a.author) == fieldText (b.author) && fieldText (a.name) == fieldText (b.name);
}

void sortRows (std::vector<PresetsPage::PresetRow>& rows)
{
    std::stable_sort (rows.begin(), rows.end(), [] (const PresetsPage::PresetRow& a, const PresetsPage::PresetRow& b) {
        return PresetMetaDataCompare (a.description, b.description);
    });
}
} // namespace

//==============================================================================
PresetsPage::PresetsPage (ZuviDevi2AudioProcessor& p, const juce::Font& labelFace, const juce::Font& titleFace,
                          const juce::Font& thirdFace, const juce::Font& large, EventAggregator* bus,
                          ZuviDevi2AudioProcessorEditor* ed, const juce::String& name, UiTextures& tex,
                          solvane::ParameterValue* params)
    : GuiPage (p, labelFace, titleFace, thirdFace, bus, ed, name, tex, params, "PresetsPage"), largeFont (large)
{
    setSize (kWidth, kHeight);
    auto& props = p.getInstanceProperties();
    auto& record = p.getCurrentProgramRecord();

    table.setModel (this);
    table.setBounds (30, 45, 760, 370);
    addAndMakeVisible (table);

    background = juce::Image (juce::Image::ARGB, kWidth, kHeight, true);
    backgroundDirty = true;

    prevPageButton.setBounds (30, 420, 120, 30);
    nextPageButton.setBounds (160, 420, 120, 30);
    deleteButton.setBounds (500, 420, 140, 30);
    loadButton.setBounds (650, 420, 140, 30);
    searchButton.setBounds (150, 590, 120, 30);
    saveButton.setBounds (505, 590, 120, 30);
    synthButton.setBounds (690, 610, 120, 30);
    publicToggle.setBounds (555, 515, 200, 30);
    publicToggle.setToggleState (props.getBoolValue (keys::kPresetsPageSavePresetPublic, true), juce::dontSendNotification);
    for (juce::Button* b : { (juce::Button*) &prevPageButton, (juce::Button*) &nextPageButton, (juce::Button*) &deleteButton,
                             (juce::Button*) &loadButton, (juce::Button*) &searchButton, (juce::Button*) &saveButton,
                             (juce::Button*) &synthButton, (juce::Button*) &publicToggle })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }

    const auto searchOptions = optionsOf (kSearchCategoryOptions, std::size (kSearchCategoryOptions));
    searchCategoryChoice = std::make_unique<MultiChoice> ("searchCategoryChoice", getThirdFont(), kSearchCategoryChoiceId, eventBus);
    searchCategoryChoice->setShortOptions (searchOptions);
    searchCategoryChoice->setLongOptions (searchOptions);
    searchCategoryChoice->setBounds (30, 600, 100, 10);
    searchCategoryChoice->setValue (props.getIntValue (keys::kPresetsPageSearchCategoryInt, 0) * kOptionStep);
    addAndMakeVisible (*searchCategoryChoice);

    const auto saveOptions = optionsOf (kSaveCategoryOptions, std::size (kSaveCategoryOptions));
    saveCategoryChoice = std::make_unique<MultiChoice> ("saveCategoryChoice", getThirdFont(), kSaveCategoryChoiceId, eventBus);
    saveCategoryChoice->setShortOptions (saveOptions);
    saveCategoryChoice->setLongOptions (saveOptions);
    saveCategoryChoice->setBounds (355, 600, 100, 10);
    saveCategoryChoice->setValue (saveChoiceIndexOf (record.categories) * kOptionStep);
    addAndMakeVisible (*saveCategoryChoice);

    searchRestriction = std::make_unique<SafeTextRestriction> (kSearchTextLimit);
    nameRestriction = std::make_unique<SafeTextRestriction> (kNameLimit);
    commentsRestriction = std::make_unique<SafeTextRestriction> (kCommentsLimit);

    setUpTextField (searchField, {}, { 30, 560, 220, 18 });
    searchField.setInputFilter (searchRestriction.get(), false);
    searchField.setText (props.getValue (keys::kPresetsPageSearchText), false);

    setUpTextField (nameField, kNamePlaceholder, { 355, 520, 180, 18 });
    nameField.setInputFilter (nameRestriction.get(), false);
    nameField.setText (juce::String (fieldText (record.name)), false);

    commentsField.setMultiLine (true, false);
    commentsField.setReturnKeyStartsNewLine (true);
    setUpTextField (commentsField, kCommentsPlaceholder, { 355, 550, 270, 36 });
    commentsField.setInputFilter (commentsRestriction.get(), false);
    commentsField.setText (juce::String (fieldText (record.comments)), false);

    setUpTextField (emailField, kEmailPlaceholder, { 100, 700, 200, 18 });
    emailField.setText (p.getSettings().getValue (keys::kEmail), false);

    passwordField.setPasswordCharacter (kPasswordBullet);
    setUpTextField (passwordField, kPasswordPlaceholder, { 320, 700, 200, 18 });
    passwordField.setText (p.getSettings().getPassword(), false);

    statusDisplay = std::make_unique<ParameterShower> ("parametershower", largeFont);
    statusDisplay->setBounds (275, 390, 226, 45);
    addAndMakeVisible (*statusDisplay);
    statusDisplay->showTextLong ("solvane kv");

    table.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    for (const auto& c : kColumns)
        table.getHeader().addColumn (c.title, c.id, c.width, c.minimumWidth, -1, c.flags);

    connectionLabel.setText ("not connected to server", juce::dontSendNotification);
    connectionLabel.setBounds (640, 700, 200, 20);
    updateLabel.setBounds (530, 670, 250, 20);
    versionLabel.setText ("solvane kv version " + versionText (solvane::image::kVersion), juce::dontSendNotification);
    versionLabel.setBounds (680, 480, 250, 20);
    for (auto* l : { &connectionLabel, &updateLabel, &versionLabel })
    {
        l->setFont (getLabelFont());
        addAndMakeVisible (l);
    }

    startWorker (std::make_unique<UpdateServerIpThread> (p));

    if (! isNameValid (nameField.getText()))
        publicToggle.setToggleState (true, juce::dontSendNotification);
    deleteButton.setEnabled (false);
    updateConnectionLabel();
    updateLoadButton();
    updatePagingButtons();
    updateUpdateLabel();
    applyColours();

    if (eventBus != nullptr)
        eventBus->addListener (events::kChoiceMade, this);

    getRepaintTimer().addComponent (statusDisplay.get());
    getRepaintTimer().startTimer (kRepaintIntervalMs);
}

PresetsPage::~PresetsPage()
{
    destroying = true;
    getRepaintTimer().stopTimer();
    getRepaintTimer().clear();
    if (eventBus != nullptr)
        eventBus->removeListener (this);

    // Nobody will read what a list, load or lookup brings back, so those are
    // told to stop. An upload or a deletion is what the user asked of the
    // server even if the page goes, so it finishes on its own. Either way the
    // processor deletes the worker once its thread has ended (and stops it
    // when the instance goes away).
    if (worker != nullptr)
    {
        const bool finishesOnItsOwn = dynamic_cast<SaveDeletePresetThread*> (worker.get()) != nullptr;
        if (! worker->isThreadRunning() || (! finishesOnItsOwn && worker->signalAndWaitForEnd()))
            worker.reset();
        else
            getProcessor().appendToDisposalQueue (std::move (worker));
    }

    table.setModel (nullptr);
    for (auto* field : { &searchField, &nameField, &commentsField, &emailField, &passwordField })
    {
        field->removeListener (this);
        field->setInputFilter (nullptr, false);
    }
}

void PresetsPage::registerWithEditor()
{
    ZuviDevi2AudioProcessorEditor::setPresetsPageFactory ([] (ZuviDevi2AudioProcessorEditor& e) -> GuiPage* {
        auto* textures = ZuviDevi2AudioProcessorEditor::getSharedTextures();
        if (textures == nullptr)
            return nullptr;
        return new PresetsPage (e.getProcessor(), e.fontMain, e.fontHuge, e.fontSmall, e.fontLarge, e.getEventBus(), &e,
                                "presetspage", *textures, e.getParameterArray());
    });
}

void PresetsPage::setUpTextField (juce::TextEditor& field, const juce::String& placeholder, juce::Rectangle<int> bounds)
{
    field.setFont (getLabelFont());
    field.setBounds (bounds);
    if (placeholder.isNotEmpty())
        field.setTextToShowWhenEmpty (placeholder, getScheme().textColour.withAlpha (kPlaceholderAlpha));
    field.addListener (this);
    addAndMakeVisible (field);
}

int PresetsPage::getLatestServerVersion() noexcept
{
    return latestServerVersion.load();
}

void PresetsPage::forgetLatestServerVersion() noexcept
{
    latestServerVersion.store (0);
}

//==============================================================================
void PresetsPage::applyColours()
{
    const auto& s = getScheme();
    for (auto* b : { &prevPageButton, &nextPageButton, &deleteButton, &loadButton, &searchButton, &saveButton, &synthButton })
    {
        b->setColour (juce::TextButton::textColourOffId, s.textColour);
        b->setColour (juce::TextButton::textColourOnId, s.textColour);
    }
    publicToggle.setColour (juce::ToggleButton::textColourId, s.textColour);
    publicToggle.setColour (juce::ToggleButton::tickColourId, s.textColour);

    const std::pair<juce::TextEditor*, const char*> fields[] = { { &searchField, "" },
                                                                 { &nameField, kNamePlaceholder },
                                                                 { &commentsField, kCommentsPlaceholder },
                                                                 { &emailField, kEmailPlaceholder },
                                                                 { &passwordField, kPasswordPlaceholder } };
    for (const auto& [field, placeholder] : fields)
    {
        field->setColour (juce::TextEditor::textColourId, s.textColour);
        field->applyColourToAllText (s.textColour, true);
        field->applyFontToAllText (getLabelFont(), true);
        if (juce::String (placeholder).isNotEmpty())
            field->setTextToShowWhenEmpty (placeholder, s.textColour.withAlpha (kPlaceholderAlpha));
    }
    for (auto* l : { &connectionLabel, &updateLabel, &versionLabel })
        l->setColour (juce::Label::textColourId, s.textColour);
    table.repaint();
}

void PresetsPage::drawBackground()
{
    const auto& s = getScheme();
    background.clear (background.getBounds());
    juce::Graphics g (background);
    g.fillAll (s.backgroundColour);
    if (SolvaneLookAndFeel::drawShadows)
    {
        g.setTiledImageFill (getTextures().leather, 0, 0, kBackdropOpacity);
        g.fillAll();
    }
    drawPanel (g, 10, 10, 800, 455, kMainPanelRadius, "presets", false);
    drawPanel (g, 10, 480, 300, 155, kMainPanelRadius, "search", false);
    drawPanel (g, 335, 480, 330, 155, kMainPanelRadius, "save preset", false);
    drawPanel (g, 10, 650, 800, 77, kSettingsPanelRadius, "settings", false);

    g.setColour (s.textColour);
    g.setFont (getLabelFont());
    g.drawSingleLineText ("email", emailField.getX(), kCaptionBaseline);
    g.drawSingleLineText ("password", passwordField.getX(), kCaptionBaseline);

    g.setColour (s.backgroundColour);
    const auto t = table.getBounds().toFloat();
    g.fillRoundedRectangle (t.getX() + 1.0f, t.getY() + 1.0f, t.getWidth() - 2.0f, t.getHeight() + 1.0f, kTableBackdropRadius);
}

void PresetsPage::paint (juce::Graphics& g)
{
    if (destroying)
        return;
    if (backgroundDirty)
    {
        backgroundDirty = false;
        drawBackground();
    }
    g.drawImageAt (background, 0, 0);
    runStateStep();
}

//==============================================================================
void PresetsPage::showStatus (const juce::String& text, bool held)
{
    lastStatus = text;
    statusHistory.add (text);
    if (statusHistory.size() > kStatusHistoryLimit)
        statusHistory.removeRange (0, statusHistory.size() - kStatusHistoryLimit);
    ++statusCount;
    if (statusDisplay != nullptr)
        statusDisplay->showText (text, held);
}

void PresetsPage::keepStatusShown (const juce::String& text)
{
    // Re-shown at every step while it lasts, but it is one status, not one per paint.
    if (lastStatus != text)
        showStatus (text, false);
    else if (statusDisplay != nullptr)
        statusDisplay->showText (text, false);
}

bool PresetsPage::isCacheUsable() const
{
    return const_cast<PresetsPage*> (this)->getProcessor().getSettings().getIntValue (keys::kEnableLocalCache, 0) != 0;
}

bool PresetsPage::isNameValid (const juce::String& name)
{
    return name.isNotEmpty() && name != kOldNamePlaceholder && name != kNamePlaceholder;
}

void PresetsPage::startWorker (std::unique_ptr<PresetsPageThread> w)
{
    worker = std::move (w);
    worker->startThread();
}

void PresetsPage::runStateStep()
{
    if (worker != nullptr)
    {
        if (dynamic_cast<ListPresetThread*> (worker.get()) != nullptr)
            collectListWorker();
        else if (dynamic_cast<LoadPresetThread*> (worker.get()) != nullptr)
            collectLoadWorker();
        else if (dynamic_cast<GetMetaDataThread*> (worker.get()) != nullptr)
            collectMetaDataWorker();
        else
            collectAddressOrStoreWorker();
        return;
    }

    if (refreshRequested)
        listRequest (true);
    else if (metadataRequested)
    {
        startWorker (std::make_unique<GetMetaDataThread> (getProcessor()));
        updateUpdateLabel();
    }
    else if (loadSyncQueueRequested)
    {
        if (isCacheUsable())
        {
            const auto pending = getProcessor().listPresetsNeedingSync();
            syncQueue.assign (pending.begin(), pending.end());
        }
        loadSyncQueueRequested = false;
    }
    else if (! syncQueue.empty())
        syncStep();
}

void PresetsPage::collectListWorker()
{
    auto& list = static_cast<ListPresetThread&> (*worker);
    if (list.isThreadRunning())
    {
        keepStatusShown ("updating preset list");
        return;
    }

    if (list.hasSucceeded())
    {
        rows.clear();
        for (const auto& d : list.getResult())
            rows.push_back ({ d, true, false });
        sortRows (rows);
        const auto local = getProcessor().listLocalPresets();
        for (auto& row : rows)
            row.isLocal = std::any_of (local.begin(), local.end(),
                                       [&] (const PresetMetaData& d) { return sameAuthorAndName (d, row.description); });
        table.updateContent();
        showStatus ("preset list updated", false);
        if (latestServerVersion.load() == 0)
            metadataRequested = true;
    }
    else
        showStatus (list.getErrorMessage(), false);

    if (! rows.empty())
    {
        resultTotal = rows.front().description.listTotal;
        pageOffset = rows.front().description.listOffset;
    }
    refreshRequested = false;
    worker.reset();
    table.repaint();
    updateLoadButton();
    updatePagingButtons();
    loadSyncQueueRequested = true;
}

void PresetsPage::collectLoadWorker()
{
    auto& load = static_cast<LoadPresetThread&> (*worker);
    if (load.isThreadRunning())
        return;

    if (! load.hasSucceeded())
        showStatus (load.getErrorMessage(), false);
    else
    {
        try
        {
            const auto& bytes = load.getBytes();
            const int size = juce::jmin (load.getSize(), (int) bytes.size());
            if (getProcessor().loadFromBytes (bytes.data(), size, true) == 0)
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
    loadingRow = -1;
    getProcessor().getSynthesiser().releaseAllVoices();
    updateLoadButton();
}

void PresetsPage::collectMetaDataWorker()
{
    auto& meta = static_cast<GetMetaDataThread&> (*worker);
    if (meta.isThreadRunning())
        return;
    metadataRequested = false;
    if (auto description = meta.getMetaData())
        latestServerVersion.store (description->programVersion);
    updateUpdateLabel();
    worker.reset();
}

void PresetsPage::collectAddressOrStoreWorker()
{
    if (worker->isThreadRunning())
        return;

    auto* store = dynamic_cast<SaveDeletePresetThread*> (worker.get());
    if (worker->hasSucceeded())
    {
        connectionState = connected;
        listRequest (true);
        if (store != nullptr)
        {
            if (replayInFlight != nullptr)
            {
                // The server has it now: only at this point does the replay stop being pending.
                if (store->getMode() == SaveDeletePresetThread::remove)
                    getProcessor().deleteLocalPreset (*replayInFlight, false);
                getProcessor().clearSyncMarkers (*replayInFlight);
            }
            showStatus (store->getMode() == SaveDeletePresetThread::remove ? "preset removed" : "preset saved", false);
            if (isCacheUsable() && syncQueue.empty())
                refreshRequested = true;
        }
    }
    else
    {
        if (store == nullptr)
            connectionState = localOnly;
        // A failed replay keeps its file and markers for the next sync.
        showStatus (worker->getErrorMessage(), false);
    }
    replayInFlight.reset();
    worker.reset();
    updateConnectionLabel();
    updateLoadButton();
}

//==============================================================================
void PresetsPage::storeSearchSettings()
{
    auto& props = getProcessor().getInstanceProperties();
    const int index = searchCategoryChoice->getOptionIndex();
    searchCategories = categoryBitsFromChoiceIndex (index);
    props.setValue (keys::kPresetsPageSearchCategoryInt, index);
    props.setValue (keys::kPresetsPageSearchText, searchField.getText());
}

void PresetsPage::listRequest (bool quiet)
{
    storeSearchSettings();
    table.deselectAllRows();

    if ((connectionState == notAnswered || connectionState == connected) && worker == nullptr)
    {
        if (! quiet)
            showStatus ("get presets", true);
        auto list = std::make_unique<ListPresetThread> (getProcessor(), searchField.getText(), pageOffset);
        list->setCategories (searchCategories);
        startWorker (std::move (list));
    }
    else if (connectionState == localOnly)
    {
        // The rows stay as they are while a worker exists (a load still refers to its row).
        if (isCacheUsable() && worker == nullptr)
            listLocalPresets();
        refreshRequested = false;
    }
}

void PresetsPage::listLocalPresets()
{
    const auto text = searchField.getText().toStdString();
    rows.clear();
    for (const auto& d : getProcessor().listLocalPresets())
    {
        if (searchCategories != 0 && (d.categories & searchCategories) == 0)
            continue;
        if (! text.empty() && fieldText (d.name).find (text) == std::string::npos)
            continue;
        rows.push_back ({ d, false, true });
    }
    sortRows (rows);
    table.updateContent();
    table.repaint();
    showStatus ("local preset list updated", false);
    updateLoadButton();
    updatePagingButtons();
}

void PresetsPage::load()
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
        if (getProcessor().loadCachedPreset (rows[(size_t) selectedRow].description))
        {
            completeLoad (false, selectedRow);
            getProcessor().getSynthesiser().releaseAllVoices();
            updateLoadButton();
            return;
        }
    }
    catch (const UserPresentException& e)
    {
        showStatus (e.what(), false);
        return;
    }

    loadingRow = selectedRow;
    startWorker (std::make_unique<LoadPresetThread> (getProcessor(), rows[(size_t) selectedRow].description));
}

void PresetsPage::completeLoad (bool withCacheWrite, int row)
{
    auto& p = getProcessor();
    if (withCacheWrite && isCacheUsable() && isValidRow (row))
        p.saveDownloadedPreset (rows[(size_t) row].description);
    showStatus ("preset loaded", false);
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kPresetLoaded, 0);
    p.checkSplinePoints();

    const auto& record = p.getCurrentProgramRecord();
    nameField.setText (juce::String (fieldText (record.name)), false);
    commentsField.setText (juce::String (fieldText (record.comments)), false);
    if (isValidRow (selectedRow))
        publicToggle.setToggleState (rows[(size_t) selectedRow].description.presetPublic != 0, juce::dontSendNotification);
}

void PresetsPage::save()
{
    const auto name = nameField.getText();
    if (! isNameValid (name))
    {
        showStatus ("Need to change preset name before saving", false);
        return;
    }
    if (worker != nullptr)
        return;

    auto& p = getProcessor();
    PresetMetaData description = makeEmptyPresetMetaData();
    setFieldText (description.name, name.toStdString(), kMaxDescriptionText);
    setFieldText (description.author, emailField.getText().toStdString(), kMaxDescriptionText);
    setFieldText (description.comments, commentsField.getText().toStdString(), kMaxDescriptionText);
    description.rating = 0.0;
    description.nrOfRatings = 0;
    description.categories = p.getCurrentProgramRecord().categories;
    description.presetPublic = publicToggle.getToggleState() ? 1 : 0;
    description.programVersion = solvane::image::kVersion;

    const bool online = connectionState == connected;
    if (online)
        showStatus ("saving preset", true);
    else
        showStatus ("saving preset to disc", false);
    // The worker takes the sound as it is now; the local copy holds the same.
    auto upload = online ? std::make_unique<SaveDeletePresetThread> (p, description, SaveDeletePresetThread::save, true) : nullptr;
    if (! p.saveLocalPreset (description, ! online) && isCacheUsable())
        showStatus (kOtherAccountsPendingPreset, false);
    if (upload != nullptr)
        startWorker (std::move (upload));
}

void PresetsPage::remove()
{
    if (worker != nullptr || ! isValidRow (selectedRow))
        return;
    auto& p = getProcessor();
    showStatus ("deleting preset", true);
    const bool online = connectionState == connected;
    const PresetMetaData forServer = rows[(size_t) selectedRow].description;
    if (! online)
        showStatus ("delete local preset", false);
    if (! p.deleteLocalPreset (rows[(size_t) selectedRow].description, ! online) && isCacheUsable())
        showStatus (kOtherAccountsPendingPreset, false);
    if (online)
        startWorker (std::make_unique<SaveDeletePresetThread> (p, forServer, SaveDeletePresetThread::remove, true));
}

void PresetsPage::syncStep()
{
    // Steps keep a second apart; an early one waits for a later paint rather
    // than holding up the message thread.
    const auto now = PresetsPageThread::nowMs();
    if (lastSyncStep != 0 && now - lastSyncStep < kSyncStepSpacingMs)
        return;
    lastSyncStep = now;

    auto& p = getProcessor();
    const PresetMetaData front = syncQueue.front();
    syncQueue.pop_front();
    if (fieldText (front.author) != emailField.getText().toStdString())
    {
        // Presets of other accounts are never uploaded, and never dropped
        // either: the file and its marker wait until that account syncs.
        showStatus (kNotSyncedOtherAccount, false);
        return;
    }

    showStatus ("syncing preset to server", false);
    const auto mode = p.isMarkedForDeletion (front) ? SaveDeletePresetThread::remove : SaveDeletePresetThread::save;
    replayInFlight = std::make_unique<PresetMetaData> (front);
    startWorker (std::make_unique<SaveDeletePresetThread> (p, front, mode, false));
}

//==============================================================================
void PresetsPage::updateLoadButton()
{
    loadButton.setEnabled (connectionState == connected && isValidRow (selectedRow));
}

void PresetsPage::updatePagingButtons()
{
    if (resultTotal == 0)
    {
        prevPageButton.setEnabled (false);
        nextPageButton.setEnabled (false);
        return;
    }
    prevPageButton.setEnabled (pageOffset != 0);
    nextPageButton.setEnabled ((int) rows.size() < resultTotal - pageOffset);
}

void PresetsPage::updateConnectionLabel()
{
    const bool answered = connectionState == connected || connectionState == localOnly;
    connectionLabel.setText (answered ? "connected to server" : "not connected to server", juce::dontSendNotification);
    searchButton.setEnabled (answered);
}

void PresetsPage::updateUpdateLabel()
{
    const int own = solvane::image::kVersion;
    const int latest = latestServerVersion.load();
    if (own != 0 && latest != 0 && latest > own)
        updateLabel.setText ("update available, you run " + versionText (own) + " latest on server " + versionText (latest),
                             juce::dontSendNotification);
}

//==============================================================================
int PresetsPage::getNumRows()
{
    return (int) rows.size();
}

juce::String PresetsPage::cellText (const PresetRow& row, int columnId)
{
    const auto& d = row.description;
    switch (columnId)
    {
        case nameColumn: return juce::String (fieldText (d.name));
        case authorColumn:
        {
            const juce::String author (fieldText (d.author));
            return author.contains ("@") ? author.upToFirstOccurrenceOf ("@", false, false) : author;
        }
        case commentsColumn: return juce::String (fieldText (d.comments));
        case ratingColumn: return "no ratings yet. TODO";
        case publicColumn: return d.presetPublic != 0 ? "public" : "private";
        case lastModifiedColumn:
        {
            const juce::String time (fieldText (d.lastModified));
            if (time.isEmpty())
                return "-";
            return time.contains (":") ? time.upToLastOccurrenceOf (":", false, false) : time;
        }
        case categoryColumn:
        {
            const auto text = categoriesToString (d.categories);
            return text.empty() ? juce::String ("-") : juce::String (text);
        }
        default: return {};
    }
}

void PresetsPage::paintRowBackground (juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    const auto& s = getScheme();
    g.setColour (rowIsSelected ? s.outlineColour : s.pointerColour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, kRowRadius);
}

void PresetsPage::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected)
{
    if (! isValidRow (rowNumber))
        return;
    const auto& s = getScheme();
    g.setColour (rowIsSelected ? s.accentColour : s.knobColour);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (kCellInset), kCellRadius);

    const auto textColour = rowIsSelected && ! s.highlightKeepsText ? s.knobColour : s.textColour;
    const auto& row = rows[(size_t) rowNumber];
    if (columnId == onlineColumn)
    {
        PresetRowIcons::draw (g, row.isOnline, row.isLocal, textColour);
        return;
    }
    g.setColour (textColour);
    g.setFont (getLabelFont());
    g.drawFittedText (cellText (row, columnId), 0, 0, width, height, juce::Justification::centred, 1);
}

void PresetsPage::cellDoubleClicked (int, int, const juce::MouseEvent&)
{
    load();
}

void PresetsPage::selectedRowsChanged (int lastRowSelected)
{
    selectedRow = lastRowSelected;
    if (isValidRow (selectedRow))
        deleteButton.setEnabled (juce::String (fieldText (rows[(size_t) selectedRow].description.author)) == emailField.getText());
    updateLoadButton();
}

//==============================================================================
void PresetsPage::buttonClicked (juce::Button* b)
{
    if (b == &searchButton)
        listRequest (false);
    else if (b == &nextPageButton)
    {
        if (pageOffset + kPageSize < resultTotal)
            pageOffset += kPageSize;
        else
            updatePagingButtons();
        refreshRequested = true;
    }
    else if (b == &prevPageButton)
    {
        pageOffset = pageOffset > kPageSize ? pageOffset - kPageSize : 0;
        refreshRequested = true;
    }
    else if (b == &loadButton)
        load();
    else if (b == &saveButton)
        save();
    else if (b == &deleteButton)
        remove();
    else if (b == &publicToggle)
        getProcessor().getInstanceProperties().setValue (keys::kPresetsPageSavePresetPublic, publicToggle.getToggleState());
    else if (b == &synthButton)
    {
        if (auto* ed = getEditor())
            ed->requestPageSwitch();
    }
}

void PresetsPage::textEditorTextChanged (juce::TextEditor& field)
{
    auto& p = getProcessor();
    if (&field == &emailField)
        p.getSettings().setValueAndSave (keys::kEmail, emailField.getText());
    else if (&field == &passwordField)
        p.getSettings().setPasswordAndSave (passwordField.getText());
    else if (&field == &nameField)
        p.getEngine()->setProgramName (nameField.getText().substring (0, (int) solvane::image::kNameLength).toRawUTF8());
    else if (&field == &commentsField)
    {
        auto& comments = p.getCurrentProgramRecord().comments;
        const std::string text = commentsField.getText().toStdString().substr (0, solvane::image::kCommentsLength);
        std::memset (comments, 0, sizeof comments);
        std::memcpy (comments, text.data(), text.size());
    }
    else
        return;
    storeSearchSettings();
}

void PresetsPage::textEditorReturnKeyPressed (juce::TextEditor& field)
{
    if (&field != &searchField)
        return;
    listRequest (false);
    getProcessor().getInstanceProperties().setValue (keys::kPresetsPageSearchText, searchField.getText());
}

void PresetsPage::onEvent (int id, int value)
{
    switch (id)
    {
        case events::kLookChanged:
            GuiPage::onEvent (id, value);
            applyColours();
            backgroundDirty = true;
            repaint();
            break;
        case events::kSettingsChangedEverywhere:
            GuiPage::onEvent (id, value);
            applyColours();
            repaint();
            break;
        case events::kChoiceMade:
            if (value == kSaveCategoryChoiceId)
                getProcessor().getCurrentProgramRecord().categories = categoryBitsFromChoiceIndex (saveCategoryChoice->getOptionIndex());
            else if (value == kSearchCategoryChoiceId)
                storeSearchSettings();
            break;
        default: break;
    }
}
