#pragma once
#include "core/Relaxed.h"
#include "ui/EditorPoint.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EventAggregator;

// The points of oscillator 4's waveform editor and the rules that keep them a
// usable spline: up to 16 points in a doubly linked list, in pixels of an
// area of the given size, from the first point at the left edge to the last at
// the right edge, each ending a linear, quadratic or cubic segment. Adding,
// removing and moving points and control points, turning one kind of segment
// into another, fitting modulation into the room a point has, and the mapping
// to and from parameters 90 to 569 (30 per point) all live here; the editor
// component draws the list and turns mouse and menu actions into these calls.
class SplinePointList
{
public:
    static constexpr int kMaxPoints = 16;
    static constexpr int kFirstParameter = 90, kBlockSize = 30;

    // Told before a point is deleted, so that whoever keeps a pointer to it
    // can forget it; a null point means the whole list goes.
    class RemovalListener
    {
    public:
        virtual ~RemovalListener() = default;
        virtual void pointRemoved (EditorPoint* point) = 0;
    };

    SplinePointList() = default;
    ~SplinePointList();
    SplinePointList (const SplinePointList&) = delete;
    SplinePointList& operator= (const SplinePointList&) = delete;

    // The area the points live in, in pixels. New points take the size it has
    // when they are made.
    void setArea (double width, double height) noexcept;
    double getWidth() const noexcept { return width; }
    double getHeight() const noexcept { return height; }

    // Stamped into every point made (the editor's own fields of a point).
    void setOwner (juce::Component* component, EventAggregator* eventBus) noexcept;
    void setParameters (solvane::ParameterValue* p) noexcept { parameters = p; }
    solvane::ParameterValue* getParameters() const noexcept { return parameters; }
    void setRemovalListener (RemovalListener* l) noexcept { removalListener = l; }

    EditorPoint* getFirstPoint() const noexcept { return firstPoint; }
    bool isEmpty() const noexcept { return firstPoint == nullptr; }
    int countPoints() const noexcept;
    // The parameters have room for 16 point blocks: one more would push the
    // right-edge point out of them.
    bool canAddPoint() const noexcept { return countPoints() < kMaxPoints; }
    EditorPoint* pointAt (int index) const noexcept;
    void clear();

    // The mapping to the parameter blocks
    bool parametersHoldUsableSpline() const;
    void loadFromParameters();
    // False (and nothing written) without parameters or a list.
    bool writeToParameters (EditorPoint* list);
    // Four points: flat ends at a third of the height, three random quadratic
    // segments. Not written.
    void createDefault();

    // Editing rules
    // Returns nullptr and changes nothing when the list is full.
    EditorPoint* insertPointAfter (EditorPoint* point, int kind);
    void randomizePoint (EditorPoint* point);
    void randomizeAllPoints();
    // The random values' sequence, from the given start (tests repeat one).
    void seedRandom (juce::int64 seed) { random.setSeed (seed); }
    void fitModulation (EditorPoint* point);
    void fitAllModulation();
    // Puts right what can be put right (the last point at the right edge,
    // control points inside the area and left of their point); false when
    // anything was off, or when the list is out of order.
    bool checkPoints (EditorPoint* point);
    void deleteElement (EditorPoint* point, int element);
    // Scales the levels (and vertical modulation) to fill the whole height.
    void normalizeLevels();
    void setModulationAxis (EditorPoint* point, int element, int axis);

    // Mouse-driven edits, in pixels
    // Marks the elements under m as hovered; the first point hit, if any.
    EditorPoint* hitTest (juce::Point<double> m);
    bool barUnderMouse (EditorPoint* p, int element, juce::Point<double> m) const;
    void dragElement (EditorPoint* p, int element, juce::Point<double> m);
    void resizeBar (EditorPoint* p, int element, juce::Point<double> m);
    // True when the change is to be written at once.
    bool doubleClickElement (EditorPoint* p, int element);
    void doubleClickEmpty (juce::Point<double> m);

private:
    EditorPoint* makeNode (int kind);
    void relink();
    void unlink (EditorPoint* p);

    EditorPoint* firstPoint = nullptr;
    double width = 0.0, height = 0.0;
    juce::Component* owner = nullptr;
    EventAggregator* ownerBus = nullptr;
    solvane::ParameterValue* parameters = nullptr;
    RemovalListener* removalListener = nullptr;
    juce::Random random;
};
