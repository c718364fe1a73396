/*
 * Builds the preset library page and connects its controls, table and text fields to a
 * PresetLibrarySession. The session holds the rows, the connection state and the worker; it calls
 * back through the View methods declared in the header. The page answers those calls by updating
 * its buttons, labels and table, and it forwards each click, edit and choice to the session. The
 * session is stepped once per frame: a paint steps it and sets steppedSincePaintTick, and the
 * repaint timer steps it only if no paint has done so since the last tick. During destruction the
 * timer is stopped, the worker is handed over, and the model, listeners and filters are detached
 * from the controls.
 */
#include "presets/PresetsPage.h"

#include "core/ProgramRecord.h"
#include "core/PropertyProxy.h"
#include "host/EditorHost.h"
#include "host/PresetLibraryHost.h"
#include "presets/PresetRowIcons.h"
#include "presets/SafeTextRestriction.h"
#include "protocol/ProgramImage.h"
#include "ui/MultiChoice.h"
#include "ui/ParameterShower.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/UiTextures.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <cmath>

namespace
{
namespace keys = solvane::settings;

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

// One header column, passed as it stands to addColumn in the constructor. There the maximum width
// is given as -1, so no column has an upper width limit.
struct ColumnSpec
{
    int id;
    const char* title;
    int width, minimumWidth, flags;
};

// The columns are added in this order, which is their initial left-to-right order. The rating
// entry has flags 0, so it starts hidden and is left out of the column menu.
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

// Indices 1 to 5 name the same categories in both lists. Only index 0 differs: "all categories"
// when searching and "no category" when saving.
constexpr const char* kSearchCategoryOptions[] = { "all categories", "bass", "keys", "pads", "drums", "lead" };
constexpr const char* kSaveCategoryOptions[] = { "no category", "bass", "keys", "pads", "drums", "lead" };
constexpr double kOptionStep = 0.01; // option k of a choice is the value k / 100

constexpr const char* kNamePlaceholder = PresetLibrarySession::kNamePlaceholder;
constexpr const char* kCommentsPlaceholder = "comments";
constexpr const char* kEmailPlaceholder = "you@example.org";
constexpr const char* kPasswordPlaceholder = "password";

// Copies the first n texts, in order, into a StringArray. That array feeds both the short and the
// long options of a MultiChoice.
juce::StringArray optionsOf (const char* const* options, std::size_t n)
{
    juce::StringArray a;
    for (std::size_t i = 0; i < n; ++i)
        a.add (options[i]);
    return a;
}

juce::String versionText (int version)
{
    // The text is turned into the returned juce::String inside the return statement, while this
    // 32-byte buffer still exists.
    char buffer[32];
    return solvane::image::versionText (version, buffer, sizeof buffer);
}

// The save choice index of a category value: the k with 1 << (k - 1) equal to it.
int saveChoiceIndexOf (std::int32_t categories)
{
    // Zero and negative values both map to index 0, "no category".
    if (categories <= 0)
        return 0;
    // Worked example: 4 gives log2(8) = 3, which is "pads", and 1 gives log2(2) = 1, which is
    // "bass". A value with several bits, such as 6, gives log2(12) = 3.58, which truncates to 3,
    // the highest set bit. The result is clamped to 0..kNumPresetCategories.
    return juce::jlimit (0, kNumPresetCategories, (int) std::log2 (2.0 * categories));
}
} // namespace

//==============================================================================
PresetsPage::PresetsPage (EditorHost& host, PresetLibraryHost& l, const juce::Font& labelFace, const juce::Font& titleFace,
                          const juce::Font& thirdFace, const juce::Font& large, EventAggregator* bus,
                          ZuviDevi2AudioProcessorEditor* ed, const juce::String& name, UiTextures& tex,
                          solvane::ParameterValue* params)
    : GuiPage (host, labelFace, titleFace, thirdFace, bus, ed, name, tex, params, "PresetsPage"),
      library (l),
      session (l, bus, *this),
      largeFont (large)
{
    setSize (kWidth, kHeight);
    setTitle ("presets page");
    // The stored page settings: the public toggle, the search category index and the search text.
    auto& props = library.getInstanceProperties();
    // The current program's name, comments and categories seed the save fields.
    auto& record = library.getCurrentProgramRecord();

    table.setModel (this);
    table.setTitle ("presets");
    // Rows outside the session's current list read as empty. This matters because the table may
    // ask for a row the session has already dropped.
    table.rowName = [this] (int row) { return session.isValidRow (row) ? rowText (session.getRows()[(size_t) row]) : juce::String(); };
    table.setBounds (30, 45, 760, 370);
    addAndMakeVisible (table);

    backgroundDirty = true;

    prevPageButton.setBounds (30, 420, 120, 30);
    nextPageButton.setBounds (160, 420, 120, 30);
    deleteButton.setBounds (500, 420, 140, 30);
    loadButton.setBounds (650, 420, 140, 30);
    searchButton.setBounds (150, 590, 120, 30);
    saveButton.setBounds (505, 590, 120, 30);
    synthButton.setBounds (690, 610, 120, 30);
    publicToggle.setBounds (555, 515, 200, 30);
    // With no stored value, presets are saved as public.
    publicToggle.setToggleState (props.getBoolValue (keys::kPresetsPageSavePresetPublic, true), juce::dontSendNotification);
    // The casts give the braced list one element type, since the list mixes TextButtons with a
    // ToggleButton.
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
    searchCategoryChoice->setTitle ("search category");
    // The stored option index becomes the choice value via kOptionStep. For example, a stored 2
    // becomes 0.02, which selects "keys".
    searchCategoryChoice->setValue (props.getIntValue (keys::kPresetsPageSearchCategoryInt, 0) * kOptionStep);
    addAndMakeVisible (*searchCategoryChoice);

    const auto saveOptions = optionsOf (kSaveCategoryOptions, std::size (kSaveCategoryOptions));
    saveCategoryChoice = std::make_unique<MultiChoice> ("saveCategoryChoice", getThirdFont(), kSaveCategoryChoiceId, eventBus);
    saveCategoryChoice->setShortOptions (saveOptions);
    saveCategoryChoice->setLongOptions (saveOptions);
    saveCategoryChoice->setBounds (355, 600, 100, 10);
    saveCategoryChoice->setTitle ("category of the saved preset");
    saveCategoryChoice->setValue (saveChoiceIndexOf (record.categories) * kOptionStep);
    addAndMakeVisible (*saveCategoryChoice);

    // These filters are owned here: each field receives one with takeOwnership false. The
    // destructor detaches them from the fields again.
    searchRestriction = std::make_unique<SafeTextRestriction> (kSearchTextLimit);
    nameRestriction = std::make_unique<SafeTextRestriction> (kNameLimit);
    commentsRestriction = std::make_unique<SafeTextRestriction> (kCommentsLimit);

    searchField.setTitle ("search text");
    nameField.setTitle ("preset name");
    commentsField.setTitle ("preset comments");
    emailField.setTitle ("account e-mail");
    passwordField.setTitle ("account password");
    setUpTextField (searchField, {}, { 30, 560, 220, 18 });
    searchField.setInputFilter (searchRestriction.get(), false);
    // Passing false sends no change message, so restoring the text does not reach the session as
    // an edit. This holds even though setUpTextField has already added the page as listener.
    searchField.setText (props.getValue (keys::kPresetsPageSearchText), false);

    setUpTextField (nameField, kNamePlaceholder, { 355, 520, 180, 18 });
    nameField.setInputFilter (nameRestriction.get(), false);
    nameField.setText (juce::String (fieldText (record.name)), false);

    // Return starts a new line in the comments field, so only the search field treats Return as
    // submit.
    commentsField.setMultiLine (true, false);
    commentsField.setReturnKeyStartsNewLine (true);
    setUpTextField (commentsField, kCommentsPlaceholder, { 355, 550, 270, 36 });
    commentsField.setInputFilter (commentsRestriction.get(), false);
    commentsField.setText (juce::String (fieldText (record.comments)), false);

    setUpTextField (emailField, kEmailPlaceholder, { 100, 700, 200, 18 });
    emailField.setText (library.getSettings().getValue (keys::kEmail), false);

    passwordField.setPasswordCharacter (kPasswordBullet);
    setUpTextField (passwordField, kPasswordPlaceholder, { 320, 700, 200, 18 });
    passwordField.setText (library.getSettings().getPassword(), false);

    statusDisplay = std::make_unique<ParameterShower> ("parametershower", largeFont);
    statusDisplay->setBounds (275, 390, 226, 45);
    statusDisplay->setTitle ("status");
    addAndMakeVisible (*statusDisplay);
    statusDisplay->showTextLong ("solvane kv");

    // A transparent list lets the rounded backdrop painted by drawBackground show behind the rows.
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    for (const auto& c : kColumns)
        table.getHeader().addColumn (c.title, c.id, c.width, c.minimumWidth, -1, c.flags);

    connectionLabel.setText ("not connected to server", juce::dontSendNotification);
    connectionLabel.setBounds (640, 700, 200, 20);
    updateLabel.setBounds (530, 670, 250, 20);
    versionLabel.setText ("solvane kv version " + versionText (solvane::image::kVersion), juce::dontSendNotification);
    versionLabel.setBounds (680, 480, 250, 20);
    for (auto* label : { &connectionLabel, &updateLabel, &versionLabel })
    {
        label->setFont (getLabelFont());
        addAndMakeVisible (label);
    }

    // Started only once every control exists. The update calls below then bring buttons and labels
    // in line with the session's state.
    session.start();

    // When the current program's name fails isNameValid, the toggle is switched on silently,
    // overriding the stored choice.
    if (! PresetLibrarySession::isNameValid (nameField.getText()))
        publicToggle.setToggleState (true, juce::dontSendNotification);
    // The delete button stays disabled until a selected row passes isOwnRow in
    // selectedRowsChanged.
    deleteButton.setEnabled (false);
    updateConnectionLabel();
    updateLoadButton();
    updatePagingButtons();
    updateUpdateLabel();
    applyColours();

    // Choice changes arrive as kChoiceMade events carrying the choice id, which onEvent
    // dispatches.
    if (eventBus != nullptr)
        eventBus->addListener (events::kChoiceMade, this);

    getRepaintTimer().addComponent (statusDisplay.get());
    // The status display repaints only while it changes; the session is
    // stepped at the frame rate all the same, from a paint or else from here.
    getRepaintTimer().setTick ([this] {
        // Example: if a paint ran between two ticks, the second tick only clears the flag. If no
        // paint ran, the tick steps the session itself.
        if (! steppedSincePaintTick)
            session.step();
        steppedSincePaintTick = false;
    });
    // 33 ms gives about 30 steps per second.
    getRepaintTimer().startTimer (kRepaintIntervalMs);
}

PresetsPage::~PresetsPage()
{
    // Makes paint a no-op while the page is being torn down.
    destroying = true;
    // The timer is stopped and cleared first, so the tick lambda, which captures this, cannot step
    // the session during or after the hand-over.
    getRepaintTimer().stopTimer();
    getRepaintTimer().clear();
    if (eventBus != nullptr)
        eventBus->removeListener (this);

    // Nobody will read what a list, load or lookup brings back, so those are
    // told to stop. An upload or a deletion is what the user asked of the
    // server even if the page goes, so it finishes on its own. Either way the
    // instance deletes the worker once its thread has ended (and stops it
    // when the instance goes away).
    session.handOverWorker();

    // Without a model, the table makes no more calls into the page.
    table.setModel (nullptr);
    // Each field loses the page as listener and the filter owned by this page, before members
    // start to be destroyed.
    for (auto* field : { &searchField, &nameField, &commentsField, &emailField, &passwordField })
    {
        field->removeListener (this);
        field->setInputFilter (nullptr, false);
    }
}

void PresetsPage::registerWithEditor()
{
    // The factory returns nullptr, building no page, when the shared textures or the preset
    // library are missing. fontMain becomes the label font, fontHuge the title font, fontSmall the
    // third font and fontLarge the large font.
    ZuviDevi2AudioProcessorEditor::setPresetsPageFactory ([] (ZuviDevi2AudioProcessorEditor& e) -> GuiPage* {
        auto* textures = ZuviDevi2AudioProcessorEditor::getSharedTextures();
        auto* presetLibrary = e.getPresetLibrary();
        if (textures == nullptr || presetLibrary == nullptr)
            return nullptr;
        return new PresetsPage (e.getProcessor(), *presetLibrary, e.fontMain, e.fontHuge, e.fontSmall, e.fontLarge,
                                e.getEventBus(), &e, "presetspage", *textures, e.getParameterArray());
    });
}

void PresetsPage::setUpTextField (juce::TextEditor& field, const juce::String& placeholder, juce::Rectangle<int> bounds)
{
    field.setFont (getLabelFont());
    field.setBounds (bounds);
    // An empty placeholder, as given for the search field, sets no text-when-empty.
    if (placeholder.isNotEmpty())
        field.setTextToShowWhenEmpty (placeholder, getScheme().textColour.withAlpha (kPlaceholderAlpha));
    field.addListener (this);
    addAndMakeVisible (field);
}

//==============================================================================
void PresetsPage::applyColours()
{
    // Called at construction and on look or settings changes.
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
        // Existing text keeps the colour and font it was typed with, so both are re-applied to all
        // of it.
        field->applyColourToAllText (s.textColour, true);
        field->applyFontToAllText (getLabelFont(), true);
        // Placeholder colours derive from the text colour, so they are set again for every field
        // except search.
        if (juce::String (placeholder).isNotEmpty())
            field->setTextToShowWhenEmpty (placeholder, s.textColour.withAlpha (kPlaceholderAlpha));
    }
    for (auto* l : { &connectionLabel, &updateLabel, &versionLabel })
        l->setColour (juce::Label::textColourId, s.textColour);
    table.repaint();
}

void PresetsPage::drawBackground (juce::Graphics& g)
{
    const auto& s = getScheme();
    g.fillAll (s.backgroundColour);
    // The leather texture is laid over the background colour only when shadows are drawn.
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
    // Captions sit on baseline 690, just above the fields at y 700.
    g.drawSingleLineText ("email", emailField.getX(), kCaptionBaseline);
    g.drawSingleLineText ("password", passwordField.getX(), kCaptionBaseline);

    g.setColour (s.backgroundColour);
    const auto t = table.getBounds().toFloat();
    // The backdrop is inset by one pixel at the left, top and right but grows one pixel in height.
    // For the table at (30, 45, 760, 370) it fills from (31, 46) with size 758 by 371.
    g.fillRoundedRectangle (t.getX() + 1.0f, t.getY() + 1.0f, t.getWidth() - 2.0f, t.getHeight() + 1.0f, kTableBackdropRadius);
}

void PresetsPage::paint (juce::Graphics& g)
{
    if (destroying)
        return;
    // The background is drawn through drawBackground into the cached image, and the
    // backgroundDirty flag is passed along with it.
    paintCachedBackground (g, background, backgroundDirty, [this] (juce::Graphics& cg) { drawBackground (cg); });
    session.step();
    // Tells the next timer tick that this frame already stepped the session.
    steppedSincePaintTick = true;
}

//==============================================================================
void PresetsPage::statusShown (const juce::String& text, bool held)
{
    // Shows the text and also announces it, so screen reader users hear each status.
    if (statusDisplay != nullptr)
    {
        statusDisplay->showText (text, held);
        statusDisplay->announce (text);
    }
}

int PresetsPage::getSearchCategoryIndex() const
{
    // The session reads this through the View interface when it needs the search category.
    return searchCategoryChoice->getOptionIndex();
}

void PresetsPage::programShown (const juce::String& name, const juce::String& comments)
{
    // Passing false sends no change message, so a program shown by the session does not come back
    // to it as an edit.
    nameField.setText (name, false);
    commentsField.setText (comments, false);
}

void PresetsPage::publicFlagShown (bool isPublic)
{
    publicToggle.setToggleState (isPublic, juce::dontSendNotification);
}

//==============================================================================
void PresetsPage::updateLoadButton()
{
    // Loading needs a connected state and a valid selection, so the localOnly state disables it.
    loadButton.setEnabled (session.getConnectionState() == connected && session.isValidRow (session.getSelectedRow()));
}

void PresetsPage::updatePagingButtons()
{
    const int resultTotal = session.getResultTotal(), pageOffset = session.getPageOffset();
    // With no results, both paging buttons are off, whatever the offset.
    if (resultTotal == 0)
    {
        prevPageButton.setEnabled (false);
        nextPageButton.setEnabled (false);
        return;
    }
    prevPageButton.setEnabled (pageOffset != 0);
    // Example: with a total of 45, offset 20 and 20 rows shown, 20 < 25 enables next. At offset 40
    // with 5 rows, 5 < 5 disables it.
    nextPageButton.setEnabled ((int) session.getRows().size() < resultTotal - pageOffset);
}

void PresetsPage::updateConnectionLabel()
{
    const int connectionState = session.getConnectionState();
    // A localOnly state counts as an answer, so searching stays possible then.
    const bool answered = connectionState == connected || connectionState == localOnly;
    connectionLabel.setText (answered ? "connected to server" : "not connected to server", juce::dontSendNotification);
    searchButton.setEnabled (answered);
}

void PresetsPage::updateUpdateLabel()
{
    const int own = solvane::image::kVersion;
    const int latest = PresetLibrarySession::getLatestServerVersion();
    // Zero for either version means it is unknown, so no comparison is made. For example, with own
    // 3 and latest 4 the text is set. The text is only ever written here.
    if (own != 0 && latest != 0 && latest > own)
        updateLabel.setText ("update available, you run " + versionText (own) + " latest on server " + versionText (latest),
                             juce::dontSendNotification);
    // An empty label has nothing to read out.
    updateLabel.setAccessible (updateLabel.getText().isNotEmpty());
}

//==============================================================================
int PresetsPage::getNumRows()
{
    // The table's row count is the size of the session's current page of rows.
    return (int) session.getRows().size();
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
            // The author shows up to its first '@', so "ann@host" reads as "ann".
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
            // The time is cut at its last ':', so "12:30:45" reads as "12:30". An empty time reads
            // as "-".
            return time.contains (":") ? time.upToLastOccurrenceOf (":", false, false) : time;
        }
        case categoryColumn:
        {
            const auto text = categoriesToString (d.categories);
            // An empty category text reads as "-".
            return text.empty() ? juce::String ("-") : juce::String (text);
        }
        default: return {};
    }
}

juce::String PresetsPage::rowText (const PresetRow& row)
{
    // A row with neither flag set reads as "in the cache only".
    const auto where = row.isOnline && row.isLocal ? "online and in the cache" : (row.isOnline ? "online" : "in the cache only");
    return cellText (row, nameColumn) + ", by " + cellText (row, authorColumn) + ", category " + cellText (row, categoryColumn)
           + ", " + cellText (row, publicColumn) + ", " + where;
}

void PresetsPage::paintRowBackground (juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    const auto& s = getScheme();
    // A selected row uses the outline colour, others the pointer colour. The cells painted over it
    // are inset by kCellInset.
    g.setColour (rowIsSelected ? s.outlineColour : s.pointerColour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, kRowRadius);
}

void PresetsPage::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected)
{
    // The table can paint a row number the session no longer holds, which draws nothing.
    if (! session.isValidRow (rowNumber))
        return;
    const auto& s = getScheme();
    g.setColour (rowIsSelected ? s.accentColour : s.knobColour);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (kCellInset), kCellRadius);

    // A selected cell is filled with the accent colour. Unless the scheme keeps the text colour,
    // the text switches to the knob colour so it contrasts with that fill.
    const auto textColour = rowIsSelected && ! s.highlightKeepsText ? s.knobColour : s.textColour;
    const auto& row = session.getRows()[(size_t) rowNumber];
    if (columnId == onlineColumn)
    {
        // This column shows the online and cache icons instead of text.
        PresetRowIcons::draw (g, row.isOnline, row.isLocal, textColour);
        return;
    }
    g.setColour (textColour);
    g.setFont (getLabelFont());
    g.drawFittedText (cellText (row, columnId), 0, 0, width, height, juce::Justification::centred, 1);
}

void PresetsPage::cellDoubleClicked (int, int, const juce::MouseEvent&)
{
    // A double click anywhere in a row acts like the load button.
    session.load();
}

void PresetsPage::selectedRowsChanged (int lastRowSelected)
{
    // lastRowSelected is -1 when nothing is selected.
    session.selectRow (lastRowSelected);
    if (session.isValidRow (lastRowSelected))
        deleteButton.setEnabled (session.isOwnRow (lastRowSelected));
    updateLoadButton();
}

//==============================================================================
void PresetsPage::buttonClicked (juce::Button* b)
{
    if (b == &searchButton)
        session.requestList();
    else if (b == &nextPageButton)
        session.nextPage();
    else if (b == &prevPageButton)
        session.previousPage();
    else if (b == &loadButton)
        session.load();
    else if (b == &saveButton)
        session.save (nameField.getText(), commentsField.getText(), publicToggle.getToggleState());
    else if (b == &deleteButton)
        session.remove();
    else if (b == &publicToggle)
        session.publicChosen (publicToggle.getToggleState());
    else if (b == &synthButton)
    {
        if (auto* ed = getEditor())
            ed->requestPageSwitch();
    }
}

void PresetsPage::textEditorTextChanged (juce::TextEditor& field)
{
    // Search text edits are not forwarded. The session reads the field through getSearchText.
    if (&field == &emailField)
        session.emailEdited (emailField.getText());
    else if (&field == &passwordField)
        session.passwordEdited (passwordField.getText());
    else if (&field == &nameField)
        session.nameEdited (nameField.getText());
    else if (&field == &commentsField)
        session.commentsEdited (commentsField.getText());
}

void PresetsPage::textEditorReturnKeyPressed (juce::TextEditor& field)
{
    // Return only submits from the search field. Comments take it as a newline, and the other
    // fields ignore it.
    if (&field != &searchField)
        return;
    session.searchSubmitted();
}

void PresetsPage::textEditorEscapeKeyPressed (juce::TextEditor& field)
{
    // Escape leaves the field; the keyboard goes on from the page.
    field.giveAwayKeyboardFocus();
}

void PresetsPage::onEvent (int id, int value)
{
    switch (id)
    {
        case events::kLookChanged:
            // The background is cached, so a look change marks it dirty to rebuild it with the new
            // scheme and textures.
            GuiPage::onEvent (id, value);
            applyColours();
            backgroundDirty = true;
            repaint();
            break;
        case events::kSettingsChangedEverywhere:
            // A settings change recolours the controls but keeps the cached background.
            GuiPage::onEvent (id, value);
            applyColours();
            repaint();
            break;
        case events::kChoiceMade:
            // The event value is the id of the choice that changed. The save index is passed
            // along, while the search index is read back by the session through
            // getSearchCategoryIndex.
            if (value == kSaveCategoryChoiceId)
                session.saveCategoryChosen (saveCategoryChoice->getOptionIndex());
            else if (value == kSearchCategoryChoiceId)
                session.searchCategoryChosen();
            break;
        default: break;
    }
}
