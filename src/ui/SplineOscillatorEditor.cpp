#include "ui/SplineOscillatorEditor.h"

#include "core/EventAggregator.h"
#include "ui/ParameterShower.h"
#include "ui/SolvaneLookAndFeel.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double kPointReach = 5.0, kControlReach = 4.0;
constexpr double kBarThickness = 10.0, kBarCorner = 3.0, kBarReachAcross = 5.0;
constexpr double kNewModulationDepth = 0.2, kMinVerticalDepth = 0.05;
constexpr double kFitShrink = 0.8, kFitGiveUp = 0.001;
constexpr double kZeroSpeedStandIn = 0.49751243781094534; // written for group 1 instead of a speed of 0
constexpr double kHertzDefaultSpeed = 0.1;                  // 1 Hz
constexpr int kFirstUpdateMs = 50, kRepeatUpdateMs = 100, kInfoDelayMs = 500;
constexpr int kEndKindTimes100 = 10;
constexpr juce::uint32 kFillInside = 0x08FFFFFF, kFillOutside = 0x08000000;
constexpr juce::uint32 kHandleHovered = 0xFFC8FFC8, kHandleIdle = 0x80C8C8C8;
constexpr float kOutlineWidth = 0.7f, kHandleLine = 0.5f;
constexpr float kPointSquare = 10.0f, kControlSquare = 8.0f;
constexpr int kRandomMax = 32767;

constexpr const char* kModeTexts[] = { "LFO 1", "LFO 2", "amp env.", "filter env.", "amp env. inv.", "filter env. inv." };
constexpr const char* kWaveMenuTexts[] = { "sine", "triangle", "saw", "reverse saw", "square", "this oscillator shape",
                                           "oh snap! shape", "random sample and hold", "random sample and glide" };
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
constexpr Fraction kThirdFractions[] = { { 1, 3 }, { 2, 3 }, { 3, 4 }, { 3, 8 }, { 3, 16 }, { 3, 32 }, { 3, 64 }, { 3, 128 }, { 3, 256 }, { 3, 512 } };
// Ids 255..250
constexpr Fraction kWholeBeats[] = { { 8, 1 }, { 6, 1 }, { 4, 1 }, { 3, 1 }, { 2, 1 }, { 1, 1 } };

juce::String fractionText (Fraction f)
{
    return juce::String (f.numerator) + "/" + juce::String (f.denominator);
}

bool speedModes (int mode)
{
    return mode == 0 || mode == 1 || mode == 8;
}

// The point and element a menu was opened for, kept until the answer arrives.
struct MenuTarget
{
    juce::Component::SafePointer<SplineOscillatorEditor> editor;
    EditorPoint* point = nullptr;
    EditorPoint* list = nullptr;
    int element = 0;
};
MenuTarget menuTarget;
} // namespace

//==============================================================================
void UpdateParamsFromPointsTimer::trigger (EditorPoint* l)
{
    list = l;
    if (! isTimerRunning())
        startTimer (kFirstUpdateMs);
    else
        pending = true;
}

void UpdateParamsFromPointsTimer::timerCallback()
{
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
    : juce::Component (name), scheme (s), eventBus (bus), parameters (p), updateTimer (*this), infoTimer (*this)
{
    menuTarget = {};
}

SplineOscillatorEditor::~SplineOscillatorEditor()
{
    updateTimer.stopTimer();
    infoTimer.stopTimer();
    if (speedKnob != nullptr)
        speedKnob->removeListener (this);
    freeList();
}

void SplineOscillatorEditor::freeList()
{
    for (auto* p = firstPoint; p != nullptr;)
    {
        auto* n = p->next;
        delete p;
        p = n;
    }
    firstPoint = nullptr;
    infoPoint = nullptr;
    if (menuTarget.editor == this)
        menuTarget = {};
}

EditorPoint* SplineOscillatorEditor::makeNode (int kind)
{
    auto* p = new EditorPoint();
    p->kind = kind;
    p->width = getWidth();
    p->height = getHeight();
    p->component = this;
    p->eventBus = eventBus;
    p->parameters = parameters;
    return p;
}

void SplineOscillatorEditor::relink()
{
    EditorPoint* last = firstPoint;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        last = p;
    int i = 0;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        p->index = i++;
        p->first = firstPoint;
        p->last = last;
    }
}

int SplineOscillatorEditor::countPoints() const noexcept
{
    int n = 0;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        ++n;
    return n;
}

EditorPoint* SplineOscillatorEditor::pointAt (int index) noexcept
{
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        if (p->index == index)
            return p;
    return nullptr;
}

//==============================================================================
bool SplineOscillatorEditor::parametersHoldUsableSpline() const
{
    if (parameters == nullptr)
        return false;
    const auto at = [this] (int i) { return (double) parameters[i]; };
    if (at (kFirstParameter) == 0.0 || at (kFirstParameter + kBlockSize) == 0.0)
        return false;
    if (at (kFirstParameter + 1) == at (kFirstParameter + kBlockSize + 1))
        return false;
    for (int i = kFirstParameter; i < kFirstParameter + kMaxPoints * kBlockSize; ++i)
        if (at (i) < 0.0 || at (i) > 1.0)
            return false;
    return true;
}

void SplineOscillatorEditor::loadPointsFromParameters()
{
    freeList();
    const double w = getWidth(), h = getHeight();
    const auto decode = [] (double v) { return (int) (100.0 * v + 0.5); };
    EditorPoint* previous = nullptr;
    for (int k = 0; k < kMaxPoints; ++k)
    {
        const int b = kFirstParameter + kBlockSize * k;
        auto* p = makeNode (k == 0 ? EditorPoint::kFirst : decode (parameters[b + 7]));
        p->x = parameters[b + 1] * w;
        p->y = parameters[b + 2] * h;
        p->c1x = parameters[b + 3] * w;
        p->c1y = parameters[b + 4] * h;
        p->c2x = parameters[b + 5] * w;
        p->c2y = parameters[b + 6] * h;
        for (int g = 0; g < 3; ++g)
        {
            const int o = b + 8 + 5 * g;
            p->groups[g].axis = decode (parameters[o]);
            p->groups[g].depth = parameters[o + 1] * 2.0;
            p->groups[g].mode = decode (parameters[o + 2]);
            p->groups[g].speed = parameters[o + 3];
            p->groups[g].wave = decode (parameters[o + 4]);
        }
        p->previous = previous;
        if (previous != nullptr)
            previous->next = p;
        else
            firstPoint = p;
        previous = p;
        if (p->x >= w && k > 0)
            break;
    }
    relink();
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        fitModulation (p);
}

void SplineOscillatorEditor::writePointsToParameters (EditorPoint* list)
{
    if (parameters == nullptr || list == nullptr)
        return;
    int lastIndex = -1;
    for (auto* p = list->first != nullptr ? list->first : list; p != nullptr; p = p->next)
    {
        const int b = kFirstParameter + kBlockSize * p->index;
        if (p->index >= kMaxPoints)
            break;
        const double w = p->width, h = p->height;
        parameters[b] = 1.0;
        parameters[b + 1] = p->x / w;
        parameters[b + 2] = p->y / h;
        parameters[b + 3] = p->c1x / w;
        parameters[b + 4] = p->c1y / h;
        parameters[b + 5] = p->c2x / w;
        parameters[b + 6] = p->c2y / h;
        parameters[b + 7] = p->kind / 100.0;
        for (int g = 0; g < 3; ++g)
        {
            auto& group = p->groups[g];
            if (g == 1 && group.speed == 0.0)
                group.speed = kZeroSpeedStandIn;
            const int o = b + 8 + 5 * g;
            parameters[o] = group.axis / 100.0;
            parameters[o + 1] = group.depth * 0.5;
            parameters[o + 2] = group.mode / 100.0;
            parameters[o + 3] = group.speed;
            parameters[o + 4] = group.wave / 100.0;
        }
        lastIndex = p->index;
    }
    for (int k = lastIndex + 1; k < kMaxPoints; ++k)
        parameters[kFirstParameter + kBlockSize * k + 7] = kEndKindTimes100 / 100.0;
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kSplinePointsEdited, 0);
    repaint();
}

void SplineOscillatorEditor::createDefaultSpline()
{
    freeList();
    firstPoint = makeNode (EditorPoint::kFirst);
    firstPoint->x = 0.0;
    firstPoint->y = getHeight() / 3.0;
    firstPoint->c1x = firstPoint->c2x = 0.0;
    firstPoint->c1y = firstPoint->c2y = firstPoint->y;
    relink();
    auto* p = firstPoint;
    for (int i = 0; i < 3; ++i)
        p = insertPointAfter (p, EditorPoint::kQuadratic);
    p->x = getWidth();
    p->y = firstPoint->y;
    checkPoints (firstPoint);
    writePointsToParameters (firstPoint);
}

void SplineOscillatorEditor::ensureList()
{
    if (firstPoint != nullptr)
        return;
    if (parametersHoldUsableSpline())
        loadPointsFromParameters();
    else
        createDefaultSpline();
}

void SplineOscillatorEditor::reloadPoints()
{
    if (busy || updateTimer.isPending() || isMouseButtonDown())
        return;
    freeList();
    ensureList();
    repaint();
}

//==============================================================================
EditorPoint* SplineOscillatorEditor::insertPointAfter (EditorPoint* point, int kind)
{
    if (point == nullptr || ! canAddPoint())
        return nullptr;
    auto* p = makeNode (kind);
    p->width = point->width;
    p->height = point->height;
    p->x = p->c1x = p->c2x = point->x;
    p->y = p->c1y = p->c2y = point->y;
    p->previous = point;
    p->next = point->next;
    if (point->next != nullptr)
        point->next->previous = p;
    point->next = p;
    relink();
    randomizePoint (p);
    relink();
    for (auto* q = firstPoint; q != nullptr; q = q->next)
        fitModulation (q);
    return p;
}

void SplineOscillatorEditor::randomizePoint (EditorPoint* p)
{
    const auto between = [this] (double lo, double hi) {
        if (hi <= lo)
            return lo;
        const int r = random.nextInt (kRandomMax + 1);
        return r / (kRandomMax / (hi - lo)) + lo;
    };
    const double w = p->width, h = p->height;
    const double prevX = p->previous != nullptr ? p->previous->x : 0.0;
    if (p->isFirst())
        p->x = 0.0;
    else if (! (p->isLast() && p->x == w))
        p->x = between (prevX, p->next != nullptr ? p->next->leftmost() : w);
    if (p->kind == EditorPoint::kCubic)
    {
        p->c2x = between (prevX, p->x);
        p->c1x = between (prevX, p->c2x);
    }
    else if (p->kind == EditorPoint::kQuadratic)
        p->c1x = p->c2x = between (prevX, p->x);
    else
        p->c1x = p->c2x = p->x;
    p->y = between (0.0, h);
    p->c2y = between (0.0, h);
    p->c1y = between (0.0, h);
}

void SplineOscillatorEditor::fitModulation (EditorPoint* p)
{
    for (int e = 0; e < 3; ++e)
    {
        auto& g = p->groups[e];
        if (! p->hasGroup (e) || g.axis != ModulationGroup::horizontal)
            continue;
        for (;;)
        {
            const auto free = p->freeInterval (e);
            const double c = p->coordX (e), reach = g.depth * p->width * 0.5;
            if (c - reach >= free.getStart() && c + reach <= free.getEnd())
                break;
            if (g.depth < kFitGiveUp)
            {
                g.axis = ModulationGroup::off;
                break;
            }
            g.depth *= kFitShrink;
        }
    }
}

bool SplineOscillatorEditor::checkPoints (EditorPoint* point)
{
    if (point == nullptr || point->first == nullptr || point->first->index != 0)
        return false;
    bool ok = true;
    for (auto* p = point; p != nullptr; p = p->next)
    {
        const double w = p->width, h = p->height;
        if (p->isLast() && p->x != w)
        {
            p->x = w;
            ok = false;
        }
        if (p->c1y < 0.0)
        {
            p->c1y = 0.0;
            ok = false;
        }
        if (p->c1x > p->x)
        {
            p->c1x = p->x;
            ok = false;
        }
        const double c2y = juce::jlimit (0.0, h, p->c2y);
        if (c2y != p->c2y)
        {
            p->c2y = c2y;
            ok = false;
        }
        if (p->x < 0.0 || p->x > w || p->y < 0.0 || p->y > h || p->c1x < 0.0 || p->c1x > w)
            return false;
        if (p->kind == EditorPoint::kCubic && (p->c2x < p->c1x || p->c2x > w))
            return false;
        if (p->next != nullptr && p->x > p->next->x)
            return false;
        if (p->isLast())
        {
            fitModulation (p);
            return ok;
        }
    }
    return ok;
}

void SplineOscillatorEditor::unlink (EditorPoint* p)
{
    if (p->isFirst() || p->isLast())
        return;
    p->previous->next = p->next;
    p->next->previous = p->previous;
    p->deleted = true;
    if (infoPoint == p)
        infoPoint = nullptr;
    if (menuTarget.point == p)
        menuTarget.point = nullptr;
    delete p;
    relink();
}

void SplineOscillatorEditor::deleteElement (EditorPoint* p, int element)
{
    switch (p->kind)
    {
        case EditorPoint::kLinear:
            if (element == EditorPoint::kPointElement)
            {
                unlink (p); // frees p unless it is the first or the last
                checkPoints (firstPoint);
                repaint();
                return;
            }
            p->groups[1].axis = p->groups[2].axis = ModulationGroup::off;
            break;
        case EditorPoint::kQuadratic:
            if (element == EditorPoint::kPointElement)
            {
                p->x = p->c1x;
                p->y = p->c1y;
            }
            p->kind = EditorPoint::kLinear;
            p->groups[1].axis = p->groups[2].axis = ModulationGroup::off;
            break;
        case EditorPoint::kCubic:
            if (element == EditorPoint::kPointElement)
            {
                p->x = p->c2x;
                p->y = p->c2y;
            }
            else if (element == EditorPoint::kFirstControl)
            {
                p->c1x = p->c2x;
                p->c1y = p->c2y;
            }
            p->kind = EditorPoint::kQuadratic;
            p->groups[2].axis = ModulationGroup::off;
            break;
        default: break;
    }
    checkPoints (firstPoint);
    repaint();
}

void SplineOscillatorEditor::normalizeSpline()
{
    busy = true;
    double lowest = 1.0e300, highest = -1.0e300;
    auto consider = [&] (EditorPoint* p, int e) {
        const auto& g = p->groups[e];
        const double reach = p->hasGroup (e) && g.axis == ModulationGroup::vertical ? g.depth * p->height * 0.5 : 0.0;
        lowest = juce::jmin (lowest, p->coordY (e) - reach);
        highest = juce::jmax (highest, p->coordY (e) + reach);
    };
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        consider (p, 0);
        if (p->hasGroup (1))
            consider (p, 1);
        if (p->hasGroup (2))
            consider (p, 2);
    }
    if (firstPoint != nullptr && highest > lowest)
    {
        const double scale = firstPoint->height / (highest - lowest);
        const double newLowest = lowest * scale;
        for (auto* p = firstPoint; p != nullptr; p = p->next)
            for (int e = 0; e < 3; ++e)
            {
                if (! p->hasElement (e) && ! p->isFirst())
                    continue; // control points a segment does not use keep their place
                if (p->isFirst() && e != EditorPoint::kPointElement)
                    continue;
                // (rounding must not push the extremes a hair outside the area)
                p->coordY (e) = juce::jlimit (0.0, p->height, p->coordY (e) * scale - newLowest);
                if (p->groups[e].axis == ModulationGroup::vertical)
                    p->groups[e].depth *= scale;
            }
    }
    writePointsToParameters (firstPoint);
    repaint();
    busy = false;
}

void SplineOscillatorEditor::randomizeSpline()
{
    EditorPoint* last = nullptr;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        randomizePoint (p);
        last = p;
    }
    if (last != nullptr && last != firstPoint)
        last->y = firstPoint->y; // the cycle closes
    normalizeSpline();
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        fitModulation (p);
}

//==============================================================================
int SplineOscillatorEditor::shownGroup (EditorPoint* p)
{
    int shown = -1;
    for (int g = 0; g < 3; ++g)
        if (p->hasGroup (g) && p->groups[g].axis != ModulationGroup::off)
            shown = g;
    return shown;
}

juce::String SplineOscillatorEditor::speedFractionText (double v)
{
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
    if (group.mode >= 2 && group.mode <= 7)
        return kModeInfoNames[group.mode - 2];
    const juce::String wave = group.wave >= 0 && group.wave < 9 ? kWaveInfoNames[group.wave] : "";
    switch (group.mode)
    {
        case 0: return wave + "\n" + speedFractionText (group.speed) + " rel2note ";
        case 1: return wave + "\n" + speedFractionText (32.0 * group.speed) + " beat";
        case 8:
        {
            char text[64];
            std::snprintf (text, sizeof text, "%f", 100.0 * group.speed * group.speed);
            return wave + "\n" + juce::String (text) + " Hz";
        }
        default: return {};
    }
}

double SplineOscillatorEditor::menuSpeed (int id)
{
    auto noteFraction = [] (int n) -> double {
        if (n >= 123 && n <= 130)
            return (double) kNoteFractions[n - 123].numerator / kNoteFractions[n - 123].denominator;
        if (n >= 133 && n <= 142)
            return (double) kThirdFractions[n - 133].numerator / kThirdFractions[n - 133].denominator;
        if (n >= 150 && n <= 155)
            return (double) (n == 150 ? 1 : n == 151 ? 2 : n == 152 ? 3 : n == 153 ? 4 : n == 154 ? 6 : 8);
        return 0.0;
    };
    if (id >= 123 && id <= 142)
        return noteFraction (id);
    if ((id >= 223 && id <= 242) || (id >= 250 && id <= 255))
        return noteFraction (id - 100) / 32.0;
    return 0.0;
}

//==============================================================================
void SplineOscillatorEditor::setMenuTarget (EditorPoint* point, int element)
{
    menuTarget.editor = this;
    menuTarget.point = point;
    menuTarget.element = element;
    menuTarget.list = firstPoint;
}

juce::PopupMenu SplineOscillatorEditor::buildPointMenu (EditorPoint* p, int element)
{
    setMenuTarget (p, element);
    const auto& g = p->groups[element];
    const bool canDelete = element != EditorPoint::kPointElement || (! p->isFirst() && ! p->isLast());
    juce::PopupMenu menu;
    if (canDelete)
        menu.addItem (deleteItem, "delete");
    menu.addItem (modulateOff, "modulate off", true, g.axis == ModulationGroup::off);
    if (canDelete)
        menu.addItem (modulateHorizontal, "modulate horizontal", true, g.axis == ModulationGroup::horizontal);
    menu.addItem (modulateVertical, "modulate vertical", true, g.axis == ModulationGroup::vertical);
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
            beat.addItem (id, fractionText (kWholeBeats[i]), true, g.mode == 1 && 32.0 * g.speed == 32.0 * menuSpeed (id));
        }
        addFractions (beat, 100, 1, 32.0);
        hertz.addItem (hertzSpeed, "speed in hz", true, g.mode == 8);
        if (g.mode == 8 && speedKnob != nullptr)
        {
            speedKnob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            speedKnob->setRotaryParameters (SolvaneLookAndFeel::kKnobStartAngle, SolvaneLookAndFeel::kKnobEndAngle, false);
            speedKnob->setBounds (100, 100, 150, 150);
            speedKnob->setRange (0.0, 1.0, 0.0001);
            speedKnob->setValue (g.speed, juce::dontSendNotification);
            speedKnob->addListener (this);
            if (auto* parentListener = dynamic_cast<juce::Slider::Listener*> (getParentComponent()))
                speedKnob->addListener (parentListener);
            juce::PopupMenu speed;
            speed.addCustomItem (-1, *speedKnob, 50, 50, false);
            hertz.addSubMenu ("speed", speed);
        }
        menu.addSubMenu ("speed relative to note", note);
        menu.addSubMenu ("speed relative to beat", beat);
        menu.addSubMenu ("speed in hz", hertz);
    }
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
    setMenuTarget (nullptr, 0);
    juce::PopupMenu menu;
    menu.addItem (normalize, "normalize");
    menu.addItem (randomize, "randomize current points");
    return menu;
}

void SplineOscillatorEditor::showPointMenu (EditorPoint* point, int element)
{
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
    if (id == 0 || menuTarget.editor != this)
        return;
    if (id == normalize)
        normalizeSpline();
    else if (id == randomize)
        randomizeSpline();
    else if (auto* p = menuTarget.point)
    {
        auto& g = p->groups[menuTarget.element];
        if (id == modulateOff)
        {
            g.axis = ModulationGroup::off;
            g.depth = 0.0;
        }
        else if (id == modulateHorizontal)
        {
            g.axis = ModulationGroup::horizontal;
            g.depth = kNewModulationDepth;
            fitModulation (p);
        }
        else if (id == modulateVertical)
        {
            g.axis = ModulationGroup::vertical;
            g.depth = kNewModulationDepth;
        }
        else if (id == deleteItem)
            deleteElement (p, menuTarget.element);
        else if (id >= firstWave && id < firstWave + 9)
        {
            g.wave = id - firstWave;
            if (! speedModes (g.mode))
                g.mode = 0;
        }
        else if (id >= firstMode && id < firstMode + 6)
            g.mode = id - 19;
        else if (id >= 123 && id <= 142)
        {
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
            if (g.speed == 0.0)
                g.speed = kHertzDefaultSpeed;
        }
        else if (id >= addLinear && id <= addCubic && ! p->isLast())
            insertPointAfter (p, id - addLinear + 1); // refused when a double click filled the list meanwhile
    }
    writePointsToParameters (firstPoint);
}

void SplineOscillatorEditor::sliderValueChanged (juce::Slider* s)
{
    if (s != speedKnob || menuTarget.editor != this || menuTarget.point == nullptr)
        return;
    menuTarget.point->groups[menuTarget.element].speed = s->getValue();
    updateTimer.trigger (firstPoint);
}

void SplineOscillatorEditor::pointInfoTimerFired()
{
    if (infoPoint == nullptr || shower == nullptr || infoPoint->isFirst() || ! infoPoint->anyHovered())
        return;
    if (shownGroup (infoPoint) < 0)
        return;
    shower->showText (pointInfoText (infoPoint), false);
}

//==============================================================================
EditorPoint* SplineOscillatorEditor::hitTest (juce::Point<double> m)
{
    EditorPoint* hit = nullptr;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        bool hitFlags[3] = { false, false, false };
        if (hit == nullptr)
        {
            hitFlags[0] = std::abs (m.x - p->x) <= kPointReach && std::abs (m.y - p->y) <= kPointReach;
            hitFlags[1] = p->hasGroup (1) && std::abs (m.x - p->c1x) <= kControlReach && std::abs (m.y - p->c1y) <= kControlReach;
            hitFlags[2] = p->hasGroup (2) && std::abs (m.x - p->c2x) <= kControlReach && std::abs (m.y - p->c2y) <= kControlReach;
            if (hitFlags[0] || hitFlags[1] || hitFlags[2])
                hit = p;
        }
        for (int e = 0; e < 3; ++e)
            p->hovered[e] = hitFlags[e];
    }
    return hit;
}

bool SplineOscillatorEditor::barUnderMouse (EditorPoint* p, int e, juce::Point<double> m)
{
    const auto& g = p->groups[e];
    if (! p->hasElement (e) || g.axis == ModulationGroup::off)
        return false;
    const double cx = p->coordX (e), cy = p->coordY (e);
    if (g.axis == ModulationGroup::vertical)
        return std::abs (m.y - cy) <= g.depth * p->height && std::abs (m.x - cx) <= kBarReachAcross;
    return std::abs (m.x - cx) <= g.depth * p->width && std::abs (m.y - cy) <= kBarReachAcross;
}

void SplineOscillatorEditor::mouseEnter (const juce::MouseEvent&)
{
    mouseInside = true;
    repaint();
}

void SplineOscillatorEditor::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        p->hovered[0] = p->hovered[1] = p->hovered[2] = false;
    repaint();
}

void SplineOscillatorEditor::mouseMove (const juce::MouseEvent& e)
{
    mouseInside = true;
    auto* hit = hitTest (e.position.toDouble());
    repaint();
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
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        for (int g = 0; g < 3; ++g)
            if (p->groups[g].barDragged)
                return;

    for (auto* p = firstPoint; p != nullptr; p = p->next)
        for (int el = 0; el < 3; ++el)
            if (p->selected[el] && barUnderMouse (p, el, m))
            {
                if (right)
                    showPointMenu (p, el);
                else
                    p->groups[el].barDragged = true;
                return;
            }

    auto* hit = hitTest (m);
    for (auto* p = firstPoint; p != nullptr; p = p->next)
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
        for (auto* p = firstPoint; p != nullptr; p = p->next)
            for (auto& g : p->groups)
                g.barDragged = false;
        showSplineMenu();
    }
    repaint();
}

void SplineOscillatorEditor::dragElement (EditorPoint* p, int e, juce::Point<double> m)
{
    const double w = p->width, h = p->height;
    const bool yInside = m.y >= 0.0 && m.y <= h;
    if (e == EditorPoint::kPointElement)
    {
        if (yInside)
        {
            p->y = m.y;
            if (p->isFirst() || p->isLast())
                p->first->y = p->last->y = m.y;
        }
        if (p->isFirst() || p->isLast())
            return;
        const double reach = p->horizontalReach (0);
        double lower = p->previous->highX (0);
        if (p->kind == EditorPoint::kQuadratic || p->kind == EditorPoint::kCubic)
            lower = juce::jmax (lower, p->highX (1));
        if (p->kind == EditorPoint::kCubic)
            lower = juce::jmax (lower, p->highX (2));
        const double upper = p->next->leftmost();
        if (m.x - reach >= 0.0 && m.x + reach <= w && m.x - reach >= lower && m.x + reach <= upper)
            p->x = m.x;
        return;
    }
    const double reach = p->horizontalReach (e);
    double lower, upper;
    if (e == EditorPoint::kFirstControl)
    {
        lower = p->previous != nullptr ? p->previous->highX (0) : 0.0;
        upper = p->kind == EditorPoint::kCubic ? p->lowX (2) : p->lowX (0);
    }
    else
    {
        lower = p->highX (1);
        upper = p->lowX (0);
    }
    if (m.x - reach >= lower && m.x + reach <= upper)
        p->coordX (e) = m.x;
    if (yInside)
        p->coordY (e) = m.y;
}

void SplineOscillatorEditor::resizeBar (EditorPoint* p, int e, juce::Point<double> m)
{
    auto& g = p->groups[e];
    if (g.axis == ModulationGroup::vertical)
    {
        const double depth = juce::jmax (kMinVerticalDepth, 2.0 * std::abs (m.y - p->coordY (e)) / p->height);
        const double reach = depth * p->height * 0.5;
        if (p->coordY (e) - reach >= 0.0 && p->coordY (e) + reach <= p->height)
            g.depth = depth;
    }
    else if (g.axis == ModulationGroup::horizontal)
    {
        const double depth = 2.0 * std::abs (m.x - p->coordX (e)) / p->width;
        const double reach = depth * p->width * 0.5;
        const auto free = p->freeInterval (e);
        if (p->coordX (e) - reach >= free.getStart() && p->coordX (e) + reach <= free.getEnd())
            g.depth = depth;
    }
}

void SplineOscillatorEditor::mouseDrag (const juce::MouseEvent& e)
{
    infoTimer.stopTimer();
    const auto m = e.position.toDouble();
    bool dragged = false;
    for (auto* p = firstPoint; p != nullptr && ! dragged; p = p->next)
        for (int el = 0; el < 3; ++el)
            if (p->hovered[el])
            {
                dragElement (p, el, m);
                dragged = true;
                break;
            }
    if (! dragged)
        for (auto* p = firstPoint; p != nullptr; p = p->next)
            if (! p->anyHovered())
                for (int el = 0; el < 3; ++el)
                    if (p->groups[el].barDragged)
                        resizeBar (p, el, m);
    checkPoints (firstPoint);
    writePointsToParameters (firstPoint);
}

void SplineOscillatorEditor::mouseUp (const juce::MouseEvent& e)
{
    mouseInside = true;
    hitTest (e.position.toDouble());
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        for (auto& g : p->groups)
            g.barDragged = false;
    repaint();
}

void SplineOscillatorEditor::doubleClickElement (EditorPoint* p, int e)
{
    if (e != EditorPoint::kPointElement)
    {
        // Every control point that becomes a point adds one; a full list keeps
        // its shape rather than half-converting the segment.
        if (! canAddPoint())
            return;
        if (p->kind == EditorPoint::kQuadratic)
        {
            const double cx = p->c1x, cy = p->c1y;
            p->kind = EditorPoint::kLinear;
            auto* n = insertPointAfter (p->previous, EditorPoint::kLinear);
            n->x = cx;
            n->y = cy;
        }
        else if (p->kind == EditorPoint::kCubic && e == EditorPoint::kFirstControl)
        {
            const double cx = p->c1x, cy = p->c1y;
            p->c1x = p->c2x;
            p->c1y = p->c2y;
            p->kind = EditorPoint::kQuadratic;
            auto* n = insertPointAfter (p->previous, EditorPoint::kLinear);
            n->x = cx;
            n->y = cy;
        }
        else if (p->kind == EditorPoint::kCubic && e == EditorPoint::kSecondControl && ! p->isLast())
        {
            const double ox = p->x, oy = p->y;
            p->x = p->c2x;
            p->y = p->c2y;
            p->kind = EditorPoint::kQuadratic;
            auto* n = insertPointAfter (p, EditorPoint::kLinear);
            n->x = ox;
            n->y = oy;
        }
        return;
    }
    if (p->isFirst() || p->isLast())
        return;
    if (p->kind == EditorPoint::kLinear)
    {
        unlink (p);
        writePointsToParameters (firstPoint);
    }
    else if (p->kind == EditorPoint::kQuadratic)
    {
        p->x = p->c1x;
        p->y = p->c1y;
        p->kind = EditorPoint::kLinear;
        writePointsToParameters (firstPoint);
    }
    else if (p->kind == EditorPoint::kCubic)
    {
        p->x = p->c2x;
        p->y = p->c2y;
        p->kind = EditorPoint::kQuadratic;
    }
}

void SplineOscillatorEditor::doubleClickEmpty (juce::Point<double> m)
{
    if (! checkPoints (firstPoint))
        return;
    EditorPoint* p = firstPoint;
    while (p != nullptr && p->x < m.x)
        p = p->next;
    if (p == nullptr || p->isFirst())
        return;
    if (p->kind == EditorPoint::kLinear)
    {
        p->kind = EditorPoint::kQuadratic;
        p->c1x = p->c2x = m.x;
        p->c1y = p->c2y = m.y;
    }
    else if (p->kind == EditorPoint::kQuadratic)
    {
        p->kind = EditorPoint::kCubic;
        if (m.x > p->c1x)
        {
            p->c2x = m.x;
            p->c2y = m.y;
        }
        else
        {
            p->c2x = p->c1x;
            p->c2y = p->c1y;
            p->c1x = m.x;
            p->c1y = m.y;
        }
    }
    else if (p->kind == EditorPoint::kCubic && ! p->isLast() && canAddPoint()) // splitting adds a point
    {
        const double ox = p->x, oy = p->y;
        if (m.x > p->c2x)
        {
            p->x = m.x;
            p->y = m.y;
            auto* n = insertPointAfter (p, EditorPoint::kLinear);
            n->x = ox;
            n->y = oy;
        }
        else if (m.x >= p->c1x)
        {
            const double c2x = p->c2x, c2y = p->c2y;
            p->x = m.x;
            p->y = m.y;
            p->kind = EditorPoint::kQuadratic;
            auto* n = insertPointAfter (p, EditorPoint::kQuadratic);
            n->x = ox;
            n->y = oy;
            n->c1x = n->c2x = c2x;
            n->c1y = n->c2y = c2y;
        }
        else
        {
            auto* n = insertPointAfter (p->previous, EditorPoint::kLinear);
            n->x = m.x;
            n->y = m.y;
        }
    }
    checkPoints (firstPoint);
}

void SplineOscillatorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto m = e.position.toDouble();
    if (auto* hit = hitTest (m))
        doubleClickElement (hit, hit->hovered[0] ? 0 : (hit->hovered[1] ? 1 : 2));
    else
        doubleClickEmpty (m);
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        p->selected[0] = p->selected[1] = p->selected[2] = false;
    repaint();
}

//==============================================================================
void SplineOscillatorEditor::paint (juce::Graphics& g)
{
    if (busy || scheme == nullptr)
        return;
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
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        for (int e = 0; e < 3; ++e)
        {
            const auto& grp = p->groups[e];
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
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        const float x = (float) p->x, y = (float) (p->isLast() ? p->first->y : p->y);
        if (p->isFirst())
        {
            curve.startNewSubPath (x, y);
            continue;
        }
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
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        g.setColour (juce::Colour (p->anyHovered() ? kHandleHovered : kHandleIdle));
        g.drawRect (juce::Rectangle<float> (kPointSquare, kPointSquare).withCentre ({ (float) p->x, (float) p->y }));
    }
    g.setColour (scheme->pointerColour);
    g.strokePath (curve, juce::PathStrokeType (1.0f));
}
