/*
 * Keeps a spline as a doubly linked list of EditorPoint nodes spanning a width-by-height area, and
 * turns it to and from a flat parameter array in which node k owns the block starting at
 * kFirstParameter + kBlockSize * k. Coordinates are stored as fractions of the area and choice
 * values as the option index over 100. Each change to the list's structure ends with relink(),
 * which renumbers the nodes and gives each node the current head and tail; writeToParameters and
 * pointAt rely on those indices. After edits, fitModulation shrinks horizontal modulation until it
 * fits its free interval. The mouse helpers move, resize or convert elements only within bounds
 * set by the neighbouring points.
 */
#include "ui/SplinePointList.h"

#include <algorithm>
#include <cmath>

namespace
{
// Hit-test half-widths in pixels: a point is hit when the mouse lies within ±5 of it on both axes,
// a control point within ±4.
constexpr double kPointReach = 5.0, kControlReach = 4.0;
constexpr double kBarReachAcross = 5.0;
// Depth is a fraction of the area, and its reach on each side is depth * size / 2, so a new depth
// of 0.2 on a width of 400 reaches 40 px either way.
constexpr double kNewModulationDepth = 0.2, kMinVerticalDepth = 0.05;
// fitModulation multiplies depth by 0.8 per round and switches the axis off once depth drops below
// 0.001; starting from 0.2, that takes 24 shrinks.
constexpr double kFitShrink = 0.8, kFitGiveUp = 0.001;
constexpr double kZeroSpeedStandIn = 0.49751243781094534; // written for group 1 instead of a speed of 0
// Blocks after the last written point get 10 / 100 = 0.1 in their kind slot.
constexpr int kEndKindTimes100 = 10;
// Draws are integers from 0 to 32767, which is 32768 possible values.
constexpr int kRandomMax = 32767;
// createDefault inserts this many points after the first, giving four points in all.
constexpr int kDefaultSegments = 3;

// Choice values are stored as the option index over 100.
int decodeChoice (double v)
{
    // Rounding to the nearest integer absorbs floating error: 0.0299999 gives 3.49999, which
    // truncates to 3.
    return (int) (100.0 * v + 0.5);
}
} // namespace

SplinePointList::~SplinePointList()
{
    // The listener is dropped first, so clear() sends no pointRemoved notification while the list
    // is being destroyed.
    removalListener = nullptr;
    clear();
}

void SplinePointList::setArea (double w, double h) noexcept
{
    // Only nodes made afterwards take these sizes; existing nodes keep their own width and height.
    width = w;
    height = h;
}

void SplinePointList::setOwner (juce::Component* component, EventAggregator* bus) noexcept
{
    owner = component;
    ownerBus = bus;
}

void SplinePointList::clear()
{
    // A null point tells the listener the whole list is going, before any node is freed.
    if (removalListener != nullptr)
        removalListener->pointRemoved (nullptr);
    for (auto* p = firstPoint; p != nullptr;)
    {
        auto* n = p->next;
        delete p;
        p = n;
    }
    firstPoint = nullptr;
}

EditorPoint* SplinePointList::makeNode (int kind)
{
    // Links, index, head and tail are left unset; callers splice the node in and then call
    // relink().
    auto* p = new EditorPoint();
    p->kind = kind;
    p->width = width;
    p->height = height;
    p->component = owner;
    p->eventBus = ownerBus;
    p->parameters = parameters;
    return p;
}

void SplinePointList::relink()
{
    // The first pass finds the tail. The second numbers the nodes from 0 and stores head and tail
    // in each one, so every node agrees on both after any insert or removal.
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

int SplinePointList::countPoints() const noexcept
{
    int n = 0;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        ++n;
    return n;
}

EditorPoint* SplinePointList::pointAt (int index) const noexcept
{
    // Searches by the stored index, so the result is only right after relink(); it returns nullptr
    // past the end.
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        if (p->index == index)
            return p;
    return nullptr;
}

//==============================================================================
bool SplinePointList::parametersHoldUsableSpline() const
{
    // Usable means three things: points 0 and 1 carry a nonzero first slot (writeToParameters puts
    // 1.0 there), their x fractions differ, and every slot of every block lies in 0 to 1. A
    // parameter set of all zeros fails the first test.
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

void SplinePointList::loadFromParameters()
{
    // clear() notifies the listener and frees the old nodes before the new ones are built.
    clear();
    const double w = width, h = height;
    EditorPoint* previous = nullptr;
    for (int k = 0; k < kMaxPoints; ++k)
    {
        const int b = kFirstParameter + kBlockSize * k;
        // The kind slot of block 0 is ignored, because the head is always kFirst.
        auto* p = makeNode (k == 0 ? EditorPoint::kFirst : decodeChoice (parameters[b + 7]));
        // Fractions are scaled back to pixels: an x of 0.25 with w = 400 gives 100.
        p->x = parameters[b + 1] * w;
        p->y = parameters[b + 2] * h;
        p->c1x = parameters[b + 3] * w;
        p->c1y = parameters[b + 4] * h;
        p->c2x = parameters[b + 5] * w;
        p->c2y = parameters[b + 6] * h;
        for (int g = 0; g < 3; ++g)
        {
            // Each of the three groups has five slots starting at offset 8, in the order axis,
            // depth, mode, speed, wave; group 2 therefore spans b+18 to b+22.
            const int o = b + 8 + 5 * g;
            p->groups[g].axis = decodeChoice (parameters[o]);
            // Depth is stored halved, so a stored 0.1 loads as 0.2.
            p->groups[g].depth = parameters[o + 1] * 2.0;
            p->groups[g].mode = decodeChoice (parameters[o + 2]);
            p->groups[g].speed = parameters[o + 3];
            p->groups[g].wave = decodeChoice (parameters[o + 4]);
        }
        p->previous = previous;
        if (previous != nullptr)
            previous->next = p;
        else
            firstPoint = p;
        previous = p;
        // The first point after point 0 that reaches the right edge becomes the tail, and later
        // blocks are not read. If no point reaches the edge, all kMaxPoints blocks are loaded.
        if (p->x >= w && k > 0)
            break;
    }
    relink();
    // Loaded horizontal modulation that does not fit is shrunk, or switched off.
    fitAllModulation();
}

bool SplinePointList::writeToParameters (EditorPoint* list)
{
    // Nothing is written without a parameter array or a list. Any node may be passed, because the
    // walk starts from its head when one is set.
    if (parameters == nullptr || list == nullptr)
        return false;
    int lastIndex = -1;
    for (auto* p = list->first != nullptr ? list->first : list; p != nullptr; p = p->next)
    {
        // The block comes from the node's index, so the list must be relinked. Nodes with an index
        // at or past kMaxPoints are not written.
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
        // A kind of 3 is stored as 0.03, which decodeChoice maps back to 3.
        parameters[b + 7] = p->kind / 100.0;
        for (int g = 0; g < 3; ++g)
        {
            auto& group = p->groups[g];
            // A group-1 speed of 0 is replaced in the node itself, not only in the parameter.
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
    // Unused blocks get only their kind slot marked; their other slots keep whatever they held.
    for (int k = lastIndex + 1; k < kMaxPoints; ++k)
        parameters[kFirstParameter + kBlockSize * k + 7] = kEndKindTimes100 / 100.0;
    return true;
}

void SplinePointList::createDefault()
{
    clear();
    // The default shape starts at the left edge, a third of the way down, with its controls on the
    // point.
    firstPoint = makeNode (EditorPoint::kFirst);
    firstPoint->x = 0.0;
    firstPoint->y = height / 3.0;
    firstPoint->c1x = firstPoint->c2x = 0.0;
    firstPoint->c1y = firstPoint->c2y = firstPoint->y;
    // The head needs its head and tail set before points are inserted after it. The inserted
    // points are random, and the last one is then pinned to the right edge at the head's height so
    // the cycle closes.
    relink();
    auto* p = firstPoint;
    for (int i = 0; i < kDefaultSegments; ++i)
        p = insertPointAfter (p, EditorPoint::kQuadratic);
    p->x = width;
    p->y = firstPoint->y;
    // checkPoints also clamps any control that the random draws placed out of range.
    checkPoints (firstPoint);
}

//==============================================================================
EditorPoint* SplinePointList::insertPointAfter (EditorPoint* point, int kind)
{
    // A null point or a full list gives nullptr, and nothing changes.
    if (point == nullptr || ! canAddPoint())
        return nullptr;
    auto* p = makeNode (kind);
    p->width = point->width;
    p->height = point->height;
    // The new node starts on its predecessor, with both controls there, and is spliced between
    // point and point->next.
    p->x = p->c1x = p->c2x = point->x;
    p->y = p->c1y = p->c2y = point->y;
    p->previous = point;
    p->next = point->next;
    if (point->next != nullptr)
        point->next->previous = p;
    point->next = p;
    // randomizePoint reads the head, the tail and the neighbours, so the links must be current
    // first.
    relink();
    randomizePoint (p);
    relink();
    // The list changed, so horizontal modulation is re-fitted on every node.
    fitAllModulation();
    return p;
}

void SplinePointList::randomizePoint (EditorPoint* p)
{
    // Returns a value from lo to hi in 32768 steps, or lo when the range is empty or inverted.
    // With lo 0 and hi 100, r = 16384 gives about 50.
    const auto between = [this] (double lo, double hi) {
        if (hi <= lo)
            return lo;
        const int r = random.nextInt (kRandomMax + 1);
        // At r = kRandomMax the division can round one step past hi, which
        // would put a point beyond its neighbour or outside the box.
        return std::min (hi, r / (kRandomMax / (hi - lo)) + lo);
    };
    const double w = p->width, h = p->height;
    // The previous x is the lower bound for the point and its controls; it is 0 for the head.
    const double prevX = p->previous != nullptr ? p->previous->x : 0.0;
    // The head stays at x 0 and a tail on the right edge keeps its x. Any other point is drawn
    // between the previous x and the next point's leftmost element.
    if (p->isFirst())
        p->x = 0.0;
    else if (! (p->isLast() && p->x == w))
    {
        const double hi = p->next != nullptr ? p->next->leftmost() : w;
        p->x = between (prevX, hi);
        // The first two points must lie apart for the parameters to hold a
        // usable spline; otherwise the next reload would throw the shape away
        // for a default one. The lowest value (one draw in 32768) is drawn again.
        while (p->previous != nullptr && p->previous->isFirst() && p->x == prevX && hi > prevX)
            p->x = between (prevX, hi);
    }
    // Controls stay in x order (c1 ≤ c2 ≤ x for a cubic). They are drawn right to left so each
    // draw's upper bound already exists. A linear point keeps its controls on itself.
    if (p->kind == EditorPoint::kCubic)
    {
        p->c2x = between (prevX, p->x);
        p->c1x = between (prevX, p->c2x);
    }
    else if (p->kind == EditorPoint::kQuadratic)
        p->c1x = p->c2x = between (prevX, p->x);
    else
        p->c1x = p->c2x = p->x;
    // All y values are drawn independently over the full height.
    p->y = between (0.0, h);
    p->c2y = between (0.0, h);
    p->c1y = between (0.0, h);
}

void SplinePointList::randomizeAllPoints()
{
    EditorPoint* last = nullptr;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        randomizePoint (p);
        last = p;
    }
    // With two or more points, the tail takes the head's y so the waveform joins up.
    if (last != nullptr && last != firstPoint)
        last->y = firstPoint->y; // the cycle closes
}

void SplinePointList::fitModulation (EditorPoint* p)
{
    for (int e = 0; e < 3; ++e)
    {
        auto& g = p->groups[e];
        // Only horizontal groups of elements the point has are fitted; vertical modulation is left
        // alone.
        if (! p->hasGroup (e) || g.axis != ModulationGroup::horizontal)
            continue;
        // Example with width 400 and the element at x 100 in a free interval of 80 to 200: depth
        // 0.2 reaches 40 (60 < 80, fails), 0.16 gives 68, 0.128 gives 74.4, 0.1024 gives 79.52,
        // and 0.08192 gives 83.6, which fits.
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

void SplinePointList::fitAllModulation()
{
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        fitModulation (p);
}

bool SplinePointList::checkPoints (EditorPoint* point)
{
    // The point must belong to a relinked list whose head has index 0; otherwise this returns
    // false and changes nothing.
    if (point == nullptr || point->first == nullptr || point->first->index != 0)
        return false;
    // Small faults are repaired and make the result false while the walk goes on: the tail off the
    // right edge, c1y above the top, c1x right of the point, or c2y outside the height.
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
        // Other out-of-range values are not repaired. They return false at once, and later points
        // go unchecked.
        if (p->x < 0.0 || p->x > w || p->y < 0.0 || p->y > h || p->c1x < 0.0 || p->c1x > w)
            return false;
        if (p->kind == EditorPoint::kCubic && (p->c2x < p->c1x || p->c2x > w))
            return false;
        // Points must be in non-decreasing x order.
        if (p->next != nullptr && p->x > p->next->x)
            return false;
        // Only the tail has its modulation fitted here.
        if (p->isLast())
        {
            fitModulation (p);
            return ok;
        }
    }
    return ok;
}

void SplinePointList::unlink (EditorPoint* p)
{
    // The head and the tail are never removed; the call does nothing for them.
    if (p->isFirst() || p->isLast())
        return;
    p->previous->next = p->next;
    p->next->previous = p->previous;
    // The point is marked and the listener told before the node is freed, so the listener can drop
    // its pointer.
    p->deleted = true;
    if (removalListener != nullptr)
        removalListener->pointRemoved (p);
    delete p;
    relink();
}

void SplinePointList::deleteElement (EditorPoint* p, int element)
{
    // Deleting lowers a segment by one step. On a linear point, the point is removed, or the
    // modulation of its controls is switched off. A quadratic becomes linear, and a cubic becomes
    // quadratic, with modulation of the control it loses switched off.
    switch (p->kind)
    {
        case EditorPoint::kLinear:
            if (element == EditorPoint::kPointElement)
            {
                unlink (p); // frees p unless it is the first or the last
                checkPoints (firstPoint);
                return;
            }
            p->groups[1].axis = p->groups[2].axis = ModulationGroup::off;
            break;
        case EditorPoint::kQuadratic:
            if (element == EditorPoint::kPointElement)
            {
                // Deleting a quadratic's point moves the point onto its control.
                p->x = p->c1x;
                p->y = p->c1y;
            }
            p->kind = EditorPoint::kLinear;
            p->groups[1].axis = p->groups[2].axis = ModulationGroup::off;
            break;
        case EditorPoint::kCubic:
            if (element == EditorPoint::kPointElement)
            {
                // On a cubic, a deleted point moves onto c2 and a deleted c1 takes c2's place. If
                // c2 itself is deleted, c1 stays and c2 is simply dropped.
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
}

void SplinePointList::normalizeLevels()
{
    // The first pass finds the lowest and highest y any element reaches, including half the span
    // of vertical modulation.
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
    // An empty list or a flat shape is left alone, which also avoids dividing by zero.
    if (firstPoint == nullptr || highest <= lowest)
        return;
    // The span is stretched to the full height. With height 300, lowest 50 and highest 200: scale
    // is 2 and newLowest is 100, so y 50 maps to 0 and y 200 maps to 300.
    const double scale = firstPoint->height / (highest - lowest);
    const double newLowest = lowest * scale;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
        for (int e = 0; e < 3; ++e)
        {
            if (! p->hasElement (e) && ! p->isFirst())
                continue; // control points a segment does not use keep their place
            // On the head, only the point is rescaled.
            if (p->isFirst() && e != EditorPoint::kPointElement)
                continue;
            // (rounding must not push the extremes a hair outside the area)
            p->coordY (e) = juce::jlimit (0.0, p->height, p->coordY (e) * scale - newLowest);
            // Vertical depth scales by the same factor, so the modulated range stretches with the
            // shape.
            if (p->groups[e].axis == ModulationGroup::vertical)
                p->groups[e].depth *= scale;
        }
}

void SplinePointList::setModulationAxis (EditorPoint* p, int element, int axis)
{
    auto& g = p->groups[element];
    g.axis = axis;
    // Switching off clears depth. Switching on starts at depth 0.2, and a horizontal bar is then
    // fitted, which may shrink it or switch it back off.
    if (axis == ModulationGroup::off)
    {
        g.depth = 0.0;
        return;
    }
    g.depth = kNewModulationDepth;
    if (axis == ModulationGroup::horizontal)
        fitModulation (p);
}

//==============================================================================
EditorPoint* SplinePointList::hitTest (juce::Point<double> m)
{
    // The first node in list order with its point or a used control within reach wins. Later nodes
    // get every hovered flag cleared, so at most one node shows hover.
    EditorPoint* hit = nullptr;
    for (auto* p = firstPoint; p != nullptr; p = p->next)
    {
        bool flags[3] = { false, false, false };
        if (hit == nullptr)
        {
            flags[0] = std::abs (m.x - p->x) <= kPointReach && std::abs (m.y - p->y) <= kPointReach;
            flags[1] = p->hasGroup (1) && std::abs (m.x - p->c1x) <= kControlReach && std::abs (m.y - p->c1y) <= kControlReach;
            flags[2] = p->hasGroup (2) && std::abs (m.x - p->c2x) <= kControlReach && std::abs (m.y - p->c2y) <= kControlReach;
            if (flags[0] || flags[1] || flags[2])
                hit = p;
        }
        for (int e = 0; e < 3; ++e)
            p->hovered[e] = flags[e];
    }
    return hit;
}

bool SplinePointList::barUnderMouse (EditorPoint* p, int e, juce::Point<double> m) const
{
    const auto& g = p->groups[e];
    if (! p->hasElement (e) || g.axis == ModulationGroup::off)
        return false;
    // Along its axis the bar accepts the mouse up to depth * size from the element, and across it
    // 5 px: depth 0.2 on height 300 gives ±60 px vertically.
    const double cx = p->coordX (e), cy = p->coordY (e);
    if (g.axis == ModulationGroup::vertical)
        return std::abs (m.y - cy) <= g.depth * p->height && std::abs (m.x - cx) <= kBarReachAcross;
    return std::abs (m.x - cx) <= g.depth * p->width && std::abs (m.y - cy) <= kBarReachAcross;
}

void SplinePointList::dragElement (EditorPoint* p, int e, juce::Point<double> m)
{
    const double w = p->width, h = p->height;
    // y follows the mouse only inside the area. x changes only when the element's reach stays
    // within its bounds, so a drag past a neighbour stops the element there.
    const bool yInside = m.y >= 0.0 && m.y <= h;
    if (e == EditorPoint::kPointElement)
    {
        if (yInside)
        {
            p->y = m.y;
            // The head and the tail share y, so dragging either one moves both; their x never
            // changes here.
            if (p->isFirst() || p->isLast())
                p->first->y = p->last->y = m.y;
        }
        if (p->isFirst() || p->isLast())
            return;
        const double reach = p->horizontalReach (0);
        // The point must stay right of the previous point and of its own controls, and left of the
        // next point's leftmost element.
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
    // c1 lies between the previous point and c2 (on a cubic) or its own point; c2 lies between c1
    // and the point.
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

void SplinePointList::resizeBar (EditorPoint* p, int e, juce::Point<double> m)
{
    auto& g = p->groups[e];
    if (g.axis == ModulationGroup::vertical)
    {
        // Depth is twice the mouse distance over the size, with a floor of 0.05 for vertical bars:
        // dy 30 on height 300 gives 0.2. A change is kept only when the bar stays in the area, or
        // for horizontal bars in the free interval.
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

bool SplinePointList::doubleClickElement (EditorPoint* p, int e)
{
    // On a control point, the control becomes a linear point and the segment drops one order. The
    // result is false in every control case.
    if (e != EditorPoint::kPointElement)
    {
        // Every control point that becomes a point adds one; a full list keeps
        // its shape rather than half-converting the segment.
        if (! canAddPoint())
            return false;
        if (p->kind == EditorPoint::kQuadratic)
        {
            const double cx = p->c1x, cy = p->c1y;
            p->kind = EditorPoint::kLinear;
            // The new point's random position is overwritten with the control's place, before p.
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
            // p moves to c2 and its old end becomes a new linear point after it; a cubic tail is
            // left unchanged.
            const double ox = p->x, oy = p->y;
            p->x = p->c2x;
            p->y = p->c2y;
            p->kind = EditorPoint::kQuadratic;
            auto* n = insertPointAfter (p, EditorPoint::kLinear);
            n->x = ox;
            n->y = oy;
        }
        return false;
    }
    // On a point, the head and the tail are ignored. A linear point is removed and a quadratic
    // collapses onto its control; both give true. A cubic point moves onto c2 and gives false.
    if (p->isFirst() || p->isLast())
        return false;
    if (p->kind == EditorPoint::kLinear)
    {
        unlink (p);
        return true;
    }
    if (p->kind == EditorPoint::kQuadratic)
    {
        p->x = p->c1x;
        p->y = p->c1y;
        p->kind = EditorPoint::kLinear;
        return true;
    }
    if (p->kind == EditorPoint::kCubic)
    {
        p->x = p->c2x;
        p->y = p->c2y;
        p->kind = EditorPoint::kQuadratic;
    }
    return false;
}

void SplinePointList::doubleClickEmpty (juce::Point<double> m)
{
    // The click edits the segment that ends at the first point with x ≥ the click. Clicks at or
    // left of the head, or right of every point, do nothing.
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
        // The controls stay in x order: a click right of c1 becomes c2, otherwise c1 shifts to c2
        // and the click becomes c1.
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
        // A cubic splits at the click. Example with x 200, c1 100, c2 160 and a click at 130: p
        // becomes a quadratic ending at 130 with control 100, and a new quadratic runs to 200 with
        // control 160.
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
