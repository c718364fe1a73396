#pragma once
#include "core/Relaxed.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EventAggregator;

// One modulation of a spline element along one axis.
struct ModulationGroup
{
    static constexpr int off = 0, horizontal = 1, vertical = 2;
    int axis = off;
    int wave = 0;       // 0 sine .. 8 random sample and glide
    double depth = 0.0; // full swing as a proportion of the width or height
    double speed = 0.0;
    int mode = 0; // 0 rel. to note, 1 rel. to beat, 2..7 LFOs and envelopes, 8 hertz
    bool barDragged = false;
};

// One node of the spline editor's doubly linked list of points, in pixels.
struct EditorPoint
{
    static constexpr int kFirst = 0, kLinear = 1, kQuadratic = 2, kCubic = 3, kEnd = 10;
    static constexpr int kPointElement = 0, kFirstControl = 1, kSecondControl = 2;

    int kind = kLinear;
    EditorPoint* previous = nullptr;
    EditorPoint* next = nullptr;
    EditorPoint* first = nullptr;
    EditorPoint* last = nullptr;
    ModulationGroup groups[3];
    double x = 0, y = 0, c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    double width = 0, height = 0;
    int index = 0;
    juce::Component* component = nullptr;
    EventAggregator* eventBus = nullptr;
    solvane::ParameterValue* parameters = nullptr;
    bool hovered[3] = { false, false, false };
    bool selected[3] = { false, false, false };
    bool deleted = false;

    bool isFirst() const noexcept { return previous == nullptr; }
    bool isLast() const noexcept { return next == nullptr; }
    // Group 0 belongs to every point after the first, 1 to curves, 2 to cubic ones.
    bool hasGroup (int g) const noexcept;
    bool hasElement (int e) const noexcept { return e == kPointElement || hasGroup (e); }
    bool anyHovered() const noexcept { return hovered[0] || hovered[1] || hovered[2]; }

    double& coordX (int element) noexcept { return element == 0 ? x : (element == 1 ? c1x : c2x); }
    double& coordY (int element) noexcept { return element == 0 ? y : (element == 1 ? c1y : c2y); }
    // Half the horizontal swing of an element (0 unless modulated sideways).
    double horizontalReach (int element) const noexcept;
    double lowX (int element) noexcept { return coordX (element) - horizontalReach (element); }
    double highX (int element) noexcept { return coordX (element) + horizontalReach (element); }
    // The leftmost coordinate this point's segment reaches (its first element).
    double leftmost() noexcept;
    // Where an element may move along x: between its neighbours in segment order.
    juce::Range<double> freeInterval (int element) noexcept;
};
