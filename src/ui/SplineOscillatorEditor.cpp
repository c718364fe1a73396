/*
 * Edits a curve built from linked points, where each point carries up to three elements that can
 * be modulated and are drawn as bars. The mouse handlers select, drag and resize elements through
 * the point list. They then write the list back to the parameters and post an edited event, while
 * the embedded hertz knob writes through a throttling timer instead. Popup menus answer
 * asynchronously through one file-scope target, which records the editor, point and element a menu
 * was opened for; pointRemoved clears it when that point goes. The list is filled lazily on paint,
 * and a busy flag stops painting and reloading while a normalize is being written.
 */
#include "ui/SplineOscillatorEditor.h"

#include "core/EventAggregator.h"
#include "ui/ParameterShower.h"
#include "ui/ReadOnlyTextValue.h"
#include "ui/SolvaneLookAndFeel.h"

#include <cmath>
#include <cstdio>

namespace
{
// Bars are 10 pixels across whatever their length, with corners rounded by 3.
constexpr double kBarThickness = 10.0, kBarCorner = 3.0;
// Hertz mode shows 100 times the speed squared, so 0.1 reads as 100 x 0.1 x 0.1 = 1 Hz.
constexpr double kHertzDefaultSpeed = 0.1; // 1 Hz
// The first write after an edit waits 50 ms, and edits arriving meanwhile cause one more write 100
// ms later. A hovered point's info waits 500 ms.
constexpr int kFirstUpdateMs = 50, kRepeatUpdateMs = 100, kInfoDelayMs = 500;
constexpr juce::uint32 kFillInside = 0x08FFFFFF, kFillOutside = 0x08000000;
constexpr juce::uint32 kHandleHovered = 0xFFC8FFC8, kHandleIdle = 0x80C8C8C8;
constexpr float kOutlineWidth = 0.7f, kHandleLine = 0.5f;
constexpr float kPointSquare = 10.0f, kControlSquare = 8.0f;

// Modes 2 to 7 in this order: the menu ticks item i when the group's mode equals i + 2.
constexpr const char* kModeTexts[] = { "LFO 1", "LFO 2", "amp env.", "filter env.", "amp env. inv.", "filter env. inv." };
constexpr const char* kWaveMenuTexts[] = { "sine", "triangle", "saw", "reverse saw", "square", "this oscillator shape",
                                           "oh snap! shape", "random sample and hold", "random sample and glide" };
// Indexed by wave number 0 to 8; pointInfoText shows no wave name for a number outside that range.
constexpr const char* kWaveInfoNames[] = { "sine", "triangle", "saw", "rev. saw", "square", "osc 4", "oh snap",
                                           "random sample and hold", "random sample and glide" };
constexpr const char* kModeInfoNames[] = { "lfo 1", "lfo 2", "amp envelope", "filter envelope", "amp envelope\ninversed",
                                           "filter envelope\ninversed" };

struct Fraction
{
    int numerator, denominator;
};
// Ids 123..130 and 133..142 (the beat menu adds 100 and divides by 32).
constexpr Fraction kNoteFractions[] = { { 1, 2 }, { 1, 4 }, { 1, 8 }, { 1, 16 }, { 1, 32 }, { 1, 64 }, { 1, 128 }, { 1, 256 } };
// Third ids continue at 133, so ids 131 and 132 map to no fraction.
constexpr Fraction kThirdFractions[] = { { 1, 3 }, { 2, 3 }, { 3, 4 }, { 3, 8 }, { 3, 16 }, { 3, 32 }, { 3, 64 }, { 3, 128 }, { 3, 256 }, { 3, 512 } };
// Ids 255..250
constexpr Fraction kWholeBeats[] = { { 8, 1 }, { 6, 1 }, { 4, 1 }, { 3, 1 }, { 2, 1 }, { 1, 1 } };

juce::String fractionText (Fraction f)
{
    return juce::String (f.numerator) + "/" + juce::String (f.denominator);
}

bool speedModes (int mode)
{
    // Modes 0 (relative to note), 1 (relative to beat) and 8 (hertz) use a wave and a speed; modes
    // 2 to 7 show only their name.
    return mode == 0 || mode == 1 || mode == 8;
}

// The point and element a menu was opened for, kept until the answer arrives.
struct MenuTarget
{
    // A SafePointer, so a menu answered after its editor is deleted finds null and does nothing.
    juce::Component::SafePointer<SplineOscillatorEditor> editor;
    EditorPoint* point = nullptr;
    EditorPoint* list = nullptr;
    int element = 0;
};
// One target for the whole file: opening any editor's menu replaces it, so each result handler
// first checks that the target still names itself.
MenuTarget menuTarget;
} // namespace

//==============================================================================
void UpdateParamsFromPointsTimer::trigger (EditorPoint* l)
{
    // Only the latest list head is kept; the next write uses whichever head was given last.
    list = l;
    // A running timer means a write is already scheduled, so further edits only mark one more
    // write as due.
    if (! isTimerRunning())
        startTimer (kFirstUpdateMs);
    else
        pending = true;
}

void UpdateParamsFromPointsTimer::timerCallback()
{
    // Stopping first makes each wait one-shot. It restarts only when edits arrived during the
    // wait, so a long knob drag writes about every 100 ms instead of on every value.
    stopTimer();
    editor.writePointsToParameters (list);
    if (pending)
    {
        pending = false;
        startTimer (kRepeatUpdateMs);
    }
}

//==============================================================================
SplineOscillatorEditor::SplineOscillatorEditor (const juce::String& name, EventAggregator* bus, const ColourScheme* s,
                                                solvane::ParameterValue* p)
    : juce::Component (name), scheme (s), eventBus (bus), updateTimer (*this), infoTimer (*this)
{
    // Removals are reported back to pointRemoved so the info point and the menu target never keep
    // a removed point.
    points.setOwner (this, bus);
    points.setParameters (p);
    points.setRemovalListener (this);
    menuTarget = {};
}

SplineOscillatorEditor::~SplineOscillatorEditor()
{
    // Both timers stop before the points are cleared, so no callback writes or shows info from a
    // list being torn down.
    updateTimer.stopTimer();
    infoTimer.stopTimer();
    if (speedKnob != nullptr)
        speedKnob->removeListener (this);
    points.clear();
    points.setRemovalListener (nullptr);
}

void SplineOscillatorEditor::pointRemoved (EditorPoint* point)
{
    // A null point stands for the loss of the whole list. The shared menu target is reset only
    // when it belongs to this editor, which leaves another editor's open menu intact.
    if (point == nullptr)
    {
        infoPoint = nullptr;
        if (menuTarget.editor == this)
            menuTarget = {};
        return;
    }
    if (infoPoint == point)
        infoPoint = nullptr;
    if (menuTarget.point == point)
        menuTarget.point = nullptr;
}

void SplineOscillatorEditor::resized()
{
    // New points take the size the area has when they are made.
    points.setArea (getWidth(), getHeight());
}

//==============================================================================
void SplineOscillatorEditor::loadPointsFromParameters()
{
    points.loadFromParameters();
}

void SplineOscillatorEditor::writePointsToParameters (EditorPoint* list)
{
    // A failed write sends no event and skips the repaint.
    if (! points.writeToParameters (list))
        return;
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kSplinePointsEdited, 0);
    repaint();
}

void SplineOscillatorEditor::createDefaultSpline()
{
    // The default shape is written at once so the parameters match what is drawn.
    points.createDefault();
    writePointsToParameters (points.getFirstPoint());
}

void SplineOscillatorEditor::ensureList()
{
    // Only an empty list is filled; existing points, with any unsaved edits, are kept.
    if (! points.isEmpty())
        return;
    if (parametersHoldUsableSpline())
        loadPointsFromParameters();
    else
        createDefaultSpline();
}

void SplineOscillatorEditor::reloadPoints()
{
    // Reloading replaces the list from the parameters. It waits while a normalize is being
    // written, a throttled write is outstanding or the mouse is held, since each of these would
    // lose edits not yet stored.
    if (busy || updateTimer.isPending() || isMouseButtonDown())
        return;
    points.clear();
    ensureList();
    repaint();
}

//==============================================================================
void SplineOscillatorEditor::deleteElement (EditorPoint* p, int element)
{
    points.deleteElement (p, element);
    repaint();
}

void SplineOscillatorEditor::normalizeSpline()
{
    // While busy, paint draws nothing and reloadPoints returns early, until the normalized list
    // has been written.
    busy = true;
    points.normalizeLevels();
    writePointsToParameters (points.getFirstPoint());
    repaint();
    busy = false;
}

void SplineOscillatorEditor::randomizeSpline()
{
    // Randomized levels are normalized and written before the modulation is fitted to the new
    // points.
    points.randomizeAllPoints();
    normalizeSpline();
    points.fitAllModulation();
}

//==============================================================================
int SplineOscillatorEditor::shownGroup (EditorPoint* p)
{
    // When several groups are active the highest index wins; -1 means none is modulated, and
    // callers then show no info.
    int shown = -1;
    for (int g = 0; g < 3; ++g)
        if (p->hasGroup (g) && p->groups[g].axis != ModulationGroup::off)
            shown = g;
    return shown;
}

juce::String SplineOscillatorEditor::speedFractionText (double v)
{
    // Tries numerators 1 to 64 and denominators 1 to 512 in that order and takes the first
    // fraction within v/10000 of v. So 0.5 gives 1/2 rather than 2/4, and 0.375 gives 3/8;
    // anything else, zero included, falls back to five decimals.
    for (int i = 1; i <= 64; ++i)
        for (int j = 1; j <= 512; ++j)
        {
            const double f = (double) i / j;
            if (f == v || std::abs (f - v) <= v / 10000.0)
                return juce::String (i) + "/" + juce::String (j);
        }
    char text[64];
    std::snprintf (text, sizeof text, "%.5f", v);
    return text;
}

juce::String SplineOscillatorEditor::pointInfoText (EditorPoint* p) const
{
    const int g = shownGroup (p);
    if (g < 0)
        return {};
    const auto& group = p->groups[g];
    // Envelope modes 2 to 7 show only their name; wave and speed are shown for modes 0, 1 and 8.
    if (group.mode >= 2 && group.mode <= 7)
        return kModeInfoNames[group.mode - 2];
    const juce::String wave = group.wave >= 0 && group.wave < 9 ? kWaveInfoNames[group.wave] : "";
    switch (group.mode)
    {
        case 0: return wave + "\n" + speedFractionText (group.speed) + " rel2note ";
        // Beat speeds are stored divided by 32, so multiplying back restores the menu fraction: a
        // stored 0.25 prints as 8/1 beat.
        case 1: return wave + "\n" + speedFractionText (32.0 * group.speed) + " beat";
        case 8:
        {
            char text[64];
            // A stored speed s reads as 100 s squared hertz: 0.1 prints as 1.000000 Hz and 0.5 as
            // 25.000000 Hz.
            std::snprintf (text, sizeof text, "%f", 100.0 * group.speed * group.speed);
            return wave + "\n" + juce::String (text) + " Hz";
        }
        default: return {};
    }
}

juce::String SplineOscillatorEditor::pointsSummary()
{
    const juce::String count = juce::String (countPoints()) + " points";
    int k = 1;
    // Reports only the first selected point, numbered from 1, with its position as a proportion of
    // its area. Points with zero width or height are passed over so nothing is divided by zero.
    for (auto* p = getFirstPoint(); p != nullptr; p = p->next, ++k)
        if ((p->selected[0] || p->selected[1] || p->selected[2]) && p->width > 0.0 && p->height > 0.0)
            return count + ", point " + juce::String (k) + " selected at x " + juce::String (p->x / p->width, 3) + ", y "
                   + juce::String (p->y / p->height, 3);
    return count + ", none selected";
}

std::unique_ptr<juce::AccessibilityHandler> SplineOscillatorEditor::createAccessibilityHandler()
{
    // The lambda calls pointsSummary each time the value is read, so the text follows the current
    // selection.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyTextValue> ([this] { return pointsSummary(); }) });
}

double SplineOscillatorEditor::menuSpeed (int id)
{
    // Maps a note-menu id to its speed. Ids 150 to 155 are reached only from the beat ids 250 to
    // 255 and give 1, 2, 3, 4, 6 and 8.
    auto noteFraction = [] (int n) -> double {
        if (n >= 123 && n <= 130)
            return (double) kNoteFractions[n - 123].numerator / kNoteFractions[n - 123].denominator;
        if (n >= 133 && n <= 142)
            return (double) kThirdFractions[n - 133].numerator / kThirdFractions[n - 133].denominator;
        if (n >= 150 && n <= 155)
            return (double) (n == 150 ? 1 : n == 151 ? 2
                                        : n == 152   ? 3
                                        : n == 153   ? 4
                                        : n == 154   ? 6
                                                     : 8);
        return 0.0;
    };
    if (id >= 123 && id <= 142)
        return noteFraction (id);
    // Beat ids sit 100 above the matching note ids and are stored divided by 32. Id 233 becomes
    // 133, then 1/3, then 1/96; id 250 becomes 150, then 1, then 0.03125. Any other id gives 0.
    if ((id >= 223 && id <= 242) || (id >= 250 && id <= 255))
        return noteFraction (id - 100) / 32.0;
    return 0.0;
}

//==============================================================================
void SplineOscillatorEditor::setMenuTarget (EditorPoint* point, int element)
{
    // Menus answer asynchronously, so the editor, point, element and list head are recorded now
    // for onSplineMenuResult.
    menuTarget.editor = this;
    menuTarget.point = point;
    menuTarget.element = element;
    menuTarget.list = points.getFirstPoint();
}

juce::PopupMenu SplineOscillatorEditor::buildPointMenu (EditorPoint* p, int element)
{
    setMenuTarget (p, element);
    const auto& g = p->groups[element];
    // Only the point element of the first or last point is barred from delete and horizontal
    // modulation; every other element offers both.
    const bool canDelete = element != EditorPoint::kPointElement || (! p->isFirst() && ! p->isLast());
    juce::PopupMenu menu;
    if (canDelete)
        menu.addItem (deleteItem, "delete");
    menu.addItem (modulateOff, "modulate off", true, g.axis == ModulationGroup::off);
    if (canDelete)
        menu.addItem (modulateHorizontal, "modulate horizontal", true, g.axis == ModulationGroup::horizontal);
    menu.addItem (modulateVertical, "modulate vertical", true, g.axis == ModulationGroup::vertical);
    // The shape submenu appears only for a modulated element, and a wave is ticked only in a speed
    // mode.
    if (g.axis == ModulationGroup::horizontal || g.axis == ModulationGroup::vertical)
    {
        juce::PopupMenu shape;
        for (int i = 0; i < 6; ++i)
            shape.addItem (firstMode + i, kModeTexts[i], true, g.mode == i + 2);
        shape.addSeparator();
        for (int i = 0; i < 9; ++i)
            shape.addItem (firstWave + i, kWaveMenuTexts[i], true, speedModes (g.mode) && g.wave == i);
        menu.addSubMenu ("modulation shape", shape);
    }
    if (speedModes (g.mode))
    {
        juce::PopupMenu note, beat, hertz;
        // Item ids are the note ids plus offset. The scale turns a stored beat speed, kept divided
        // by 32, back into the fraction it was picked as, so the matching item gets ticked.
        auto addFractions = [&] (juce::PopupMenu& m, int offset, int mode, double scale) {
            for (int i = 0; i < 8; ++i)
            {
                const int id = 123 + i + offset;
                m.addItem (id, fractionText (kNoteFractions[i]), true, g.mode == mode && scale * g.speed == menuSpeed (123 + i));
            }
            for (int i = 0; i < 10; ++i)
            {
                const int id = 133 + i + offset;
                m.addItem (id, fractionText (kThirdFractions[i]), true, g.mode == mode && scale * g.speed == menuSpeed (133 + i));
            }
        };
        addFractions (note, 0, 0, 1.0);
        for (int i = 0; i < 6; ++i)
        {
            const int id = 255 - i;
            // Whole beats run from id 255 for 8/1 down to 250 for 1/1, following kWholeBeats; both
            // sides are scaled by 32 for the comparison.
            beat.addItem (id, fractionText (kWholeBeats[i]), true, g.mode == 1 && 32.0 * g.speed == 32.0 * menuSpeed (id));
        }
        addFractions (beat, 100, 1, 32.0);
        hertz.addItem (hertzSpeed, "speed in hz", true, g.mode == 8);
        // The knob is embedded only when the group is already in hertz mode. Its range 0 to 1 is
        // the stored speed itself, which shows as 0 to 100 Hz.
        if (g.mode == 8 && speedKnob != nullptr)
        {
            speedKnob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            speedKnob->setRotaryParameters (SolvaneLookAndFeel::kKnobStartAngle, SolvaneLookAndFeel::kKnobEndAngle, false);
            speedKnob->setBounds (100, 100, 150, 150);
            speedKnob->setRange (0.0, 1.0, 0.0001);
            speedKnob->setValue (g.speed, juce::dontSendNotification);
            speedKnob->addListener (this);
            // A parent that listens to sliders hears the knob too, besides this editor's own
            // sliderValueChanged.
            if (auto* parentListener = dynamic_cast<juce::Slider::Listener*> (getParentComponent()))
                speedKnob->addListener (parentListener);
            juce::PopupMenu speed;
            // Clicks on the knob don't trigger the item; its changes arrive through the slider
            // listeners instead.
            speed.addCustomItem (-1, *speedKnob, 50, 50, false);
            hertz.addSubMenu ("speed", speed);
        }
        menu.addSubMenu ("speed relative to note", note);
        menu.addSubMenu ("speed relative to beat", beat);
        menu.addSubMenu ("speed in hz", hertz);
    }
    // Inserting is offered only after a point that isn't last, and only while the list has fewer
    // than kMaxPoints points.
    if (! p->isLast() && countPoints() < kMaxPoints)
    {
        menu.addSeparator();
        menu.addItem (addLinear, "Add Linear after");
        menu.addItem (addQuadratic, "Add Quadratic after");
        menu.addItem (addCubic, "Add Cubic after");
    }
    return menu;
}

juce::PopupMenu SplineOscillatorEditor::buildSplineMenu()
{
    // With a null point, every point-specific result does nothing, while normalize and randomize
    // still work.
    setMenuTarget (nullptr, 0);
    juce::PopupMenu menu;
    menu.addItem (normalize, "normalize");
    menu.addItem (randomize, "randomize current points");
    return menu;
}

void SplineOscillatorEditor::showPointMenu (EditorPoint* point, int element)
{
    // The callback captures nothing. It reaches the editor through the shared target, whose
    // SafePointer is null once the editor is gone.
    buildPointMenu (point, element).showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [] (int id) {
        if (auto* e = menuTarget.editor.getComponent())
            e->onSplineMenuResult (id);
    });
}

void SplineOscillatorEditor::showSplineMenu()
{
    buildSplineMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [] (int id) {
        if (auto* e = menuTarget.editor.getComponent())
            e->onSplineMenuResult (id);
    });
}

void SplineOscillatorEditor::onSplineMenuResult (int id)
{
    // Zero means the menu was dismissed. Another editor in the target means a newer menu replaced
    // this one, so the answer is dropped.
    if (id == 0 || menuTarget.editor != this)
        return;
    if (id == normalize)
        normalizeSpline();
    else if (id == randomize)
        randomizeSpline();
    else if (auto* p = menuTarget.point)
    {
        // pointRemoved clears menuTarget.point, so a point removed while the menu was open skips
        // every point item.
        auto& g = p->groups[menuTarget.element];
        if (id == modulateOff)
            points.setModulationAxis (p, menuTarget.element, ModulationGroup::off);
        else if (id == modulateHorizontal)
            points.setModulationAxis (p, menuTarget.element, ModulationGroup::horizontal);
        else if (id == modulateVertical)
            points.setModulationAxis (p, menuTarget.element, ModulationGroup::vertical);
        else if (id == deleteItem)
            deleteElement (p, menuTarget.element);
        else if (id >= firstWave && id < firstWave + 9)
        {
            // Picking a wave for a group in an envelope mode also switches it to note mode, since
            // only speed modes use a wave.
            g.wave = id - firstWave;
            if (! speedModes (g.mode))
                g.mode = 0;
        }
        else if (id >= firstMode && id < firstMode + 6)
            g.mode = id - 19;
        else if (id >= 123 && id <= 142)
        {
            // Note items store the fraction itself in mode 0; beat items store the fraction over
            // 32 in mode 1.
            g.mode = 0;
            g.speed = menuSpeed (id);
        }
        else if ((id >= 223 && id <= 242) || (id >= 250 && id <= 255))
        {
            g.mode = 1;
            g.speed = menuSpeed (id);
        }
        else if (id == hertzSpeed)
        {
            g.mode = 8;
            // A zero speed is replaced by 0.1, which reads as 1 Hz.
            if (g.speed == 0.0)
                g.speed = kHertzDefaultSpeed;
        }
        else if (id >= addLinear && id <= addCubic && ! p->isLast())
            insertPointAfter (p, id - addLinear + 1); // refused when a double click filled the list meanwhile
    }
    // Every answer that reaches this point is written, normalize and randomize included, though
    // both have already written once.
    writePointsToParameters (points.getFirstPoint());
}

void SplineOscillatorEditor::sliderValueChanged (juce::Slider* s)
{
    // Only the knob opened from this editor's current point menu edits anything. The speed goes
    // straight into that group, and the write is throttled through updateTimer.
    if (s != speedKnob || menuTarget.editor != this || menuTarget.point == nullptr)
        return;
    menuTarget.point->groups[menuTarget.element].speed = s->getValue();
    updateTimer.trigger (points.getFirstPoint());
}

void SplineOscillatorEditor::pointInfoTimerFired()
{
    // After the delay, the info is shown only if the point is still set, isn't first, is still
    // hovered and still has an active group.
    if (infoPoint == nullptr || shower == nullptr || infoPoint->isFirst() || ! infoPoint->anyHovered())
        return;
    if (shownGroup (infoPoint) < 0)
        return;
    shower->showText (pointInfoText (infoPoint), false);
}

//==============================================================================
void SplineOscillatorEditor::mouseEnter (const juce::MouseEvent&)
{
    mouseInside = true;
    repaint();
}

void SplineOscillatorEditor::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    // Leaving clears every hover flag, so no point stays highlighted and a pending info timer
    // finds nothing hovered.
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        p->hovered[0] = p->hovered[1] = p->hovered[2] = false;
    repaint();
}

void SplineOscillatorEditor::mouseMove (const juce::MouseEvent& e)
{
    mouseInside = true;
    auto* hit = points.hitTest (e.position.toDouble());
    repaint();
    // Each move onto an eligible point restarts the 500 ms wait, so the info appears only once the
    // mouse rests.
    if (hit != nullptr && ! hit->deleted && ! hit->isFirst() && shownGroup (hit) >= 0)
    {
        infoPoint = hit;
        infoTimer.startTimer (kInfoDelayMs);
    }
}

void SplineOscillatorEditor::mouseDown (const juce::MouseEvent& e)
{
    mouseInside = true;
    const auto m = e.position.toDouble();
    const bool right = e.mods.isRightButtonDown();
    // A press while a bar is still being resized, such as a second button, is ignored.
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        for (int g = 0; g < 3; ++g)
            if (p->groups[g].barDragged)
                return;

    // Bars of selected elements come before points: a right click opens the element's menu and a
    // left click starts resizing the bar.
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        for (int el = 0; el < 3; ++el)
            if (p->selected[el] && points.barUnderMouse (p, el, m))
            {
                if (right)
                    showPointMenu (p, el);
                else
                    p->groups[el].barDragged = true;
                return;
            }

    // Otherwise every selection is cleared and the hit point's first hovered element is selected,
    // with element 2 when neither 0 nor 1 is hovered.
    auto* hit = points.hitTest (m);
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        p->selected[0] = p->selected[1] = p->selected[2] = false;
    if (hit != nullptr)
    {
        const int el = hit->hovered[0] ? 0 : (hit->hovered[1] ? 1 : 2);
        hit->selected[el] = true;
        if (right)
            showPointMenu (hit, el);
    }
    else if (right)
    {
        // A right click on empty space ends any bar drag before the whole-curve menu opens.
        for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
            for (auto& g : p->groups)
                g.barDragged = false;
        showSplineMenu();
    }
    repaint();
}

void SplineOscillatorEditor::mouseDrag (const juce::MouseEvent& e)
{
    infoTimer.stopTimer();
    const auto m = e.position.toDouble();
    bool dragged = false;
    // At most one element is dragged: the first hovered element of the first hovered point in list
    // order.
    for (auto* p = points.getFirstPoint(); p != nullptr && ! dragged; p = p->next)
        for (int el = 0; el < 3; ++el)
            if (p->hovered[el])
            {
                points.dragElement (p, el, m);
                dragged = true;
                break;
            }
    // Bars are resized only when no element was dragged, and only on points not under the mouse.
    if (! dragged)
        for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
            if (! p->anyHovered())
                for (int el = 0; el < 3; ++el)
                    if (p->groups[el].barDragged)
                        points.resizeBar (p, el, m);
    // Points are checked before the write, and each drag event writes at once rather than through
    // the throttling timer.
    points.checkPoints (points.getFirstPoint());
    writePointsToParameters (points.getFirstPoint());
}

void SplineOscillatorEditor::mouseUp (const juce::MouseEvent& e)
{
    mouseInside = true;
    // The hit test is refreshed at the release position, and every release ends all bar drags.
    points.hitTest (e.position.toDouble());
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        for (auto& g : p->groups)
            g.barDragged = false;
    repaint();
}

void SplineOscillatorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto m = e.position.toDouble();
    if (auto* hit = points.hitTest (m))
    {
        // An element's double click writes only when doubleClickElement reports a change; a double
        // click on empty space goes to doubleClickEmpty with no write here.
        if (points.doubleClickElement (hit, hit->hovered[0] ? 0 : (hit->hovered[1] ? 1 : 2)))
            writePointsToParameters (points.getFirstPoint());
    }
    else
        points.doubleClickEmpty (m);
    // Selections are cleared afterwards, including any set by the mouseDown that came before.
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        p->selected[0] = p->selected[1] = p->selected[2] = false;
    repaint();
}

//==============================================================================
void SplineOscillatorEditor::paint (juce::Graphics& g)
{
    // Nothing is drawn while a normalize is being written or when there is no scheme.
    if (busy || scheme == nullptr)
        return;
    // The list is filled on first paint, from the parameters when they hold a usable shape.
    ensureList();
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setColour (juce::Colour (mouseInside ? kFillInside : kFillOutside));
    g.fillAll();
    if (mouseInside)
    {
        g.setColour (scheme->outlineColour);
        g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, W - 1.0f, H - 1.0f), kOutlineWidth);
    }

    // Modulation bars
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
        for (int e = 0; e < 3; ++e)
        {
            const auto& grp = p->groups[e];
            // Each active element gets a bar centred on it, 10 pixels thick. Its length is depth
            // times the point's height when vertical or its width when horizontal, so depth 0.5 on
            // a 40-pixel-high area gives a bar 20 high and 10 wide.
            if (! p->hasElement (e) || grp.axis == ModulationGroup::off)
                continue;
            const float cx = (float) p->coordX (e), cy = (float) p->coordY (e);
            juce::Rectangle<float> bar;
            if (grp.axis == ModulationGroup::vertical)
            {
                const float len = (float) (grp.depth * p->height);
                bar = { cx - (float) kBarThickness / 2, cy - len / 2, (float) kBarThickness, len };
            }
            else
            {
                const float len = (float) (grp.depth * p->width);
                bar = { cx - len / 2, cy - (float) kBarThickness / 2, len, (float) kBarThickness };
            }
            g.setColour (p->selected[e] ? scheme->accentColour : scheme->knobColour);
            g.fillRoundedRectangle (bar, (float) kBarCorner);
            g.setColour (p->selected[e] ? scheme->pointerColour : scheme->panelAltColour);
            g.drawRoundedRectangle (bar, (float) kBarCorner, 1.0f);
        }

    // The curve, its handles and the squares
    juce::Path curve;
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
    {
        // The last point is drawn at the first point's level, so the curve ends where it starts.
        const float x = (float) p->x, y = (float) (p->isLast() ? p->first->y : p->y);
        if (p->isFirst())
        {
            curve.startNewSubPath (x, y);
            continue;
        }
        // Each segment starts at the previous point. Quadratic and cubic segments also draw handle
        // lines from there through their control points to the point, with an 8-pixel square on
        // each control point.
        const float px = (float) p->previous->x, py = (float) p->previous->y;
        const auto handleColour = juce::Colour (p->anyHovered() ? kHandleHovered : kHandleIdle);
        if (p->kind == EditorPoint::kQuadratic || p->kind == EditorPoint::kCubic)
        {
            juce::Path handles;
            handles.startNewSubPath (px, py);
            handles.lineTo ((float) p->c1x, (float) p->c1y);
            if (p->kind == EditorPoint::kCubic)
                handles.lineTo ((float) p->c2x, (float) p->c2y);
            handles.lineTo (x, y);
            g.setColour (handleColour);
            g.strokePath (handles, juce::PathStrokeType (kHandleLine));
            g.drawRect (juce::Rectangle<float> (kControlSquare, kControlSquare).withCentre ({ (float) p->c1x, (float) p->c1y }));
            if (p->kind == EditorPoint::kCubic)
                g.drawRect (juce::Rectangle<float> (kControlSquare, kControlSquare).withCentre ({ (float) p->c2x, (float) p->c2y }));
        }
        if (p->kind == EditorPoint::kQuadratic)
            curve.quadraticTo ((float) p->c1x, (float) p->c1y, x, y);
        else if (p->kind == EditorPoint::kCubic)
            curve.cubicTo ((float) p->c1x, (float) p->c1y, (float) p->c2x, (float) p->c2y, x, y);
        else
            curve.lineTo (x, y);
    }
    // Point squares are 10 pixels and highlighted while hovered; the curve is stroked last, over
    // the bars, handles and squares.
    for (auto* p = points.getFirstPoint(); p != nullptr; p = p->next)
    {
        g.setColour (juce::Colour (p->anyHovered() ? kHandleHovered : kHandleIdle));
        g.drawRect (juce::Rectangle<float> (kPointSquare, kPointSquare).withCentre ({ (float) p->x, (float) p->y }));
    }
    g.setColour (scheme->pointerColour);
    g.strokePath (curve, juce::PathStrokeType (1.0f));
}
