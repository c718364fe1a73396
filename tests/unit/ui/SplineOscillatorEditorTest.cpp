/*
 * Exercises SplineOscillatorEditor against a zeroed parameter array, an event bus and a parameter
 * shower, held together by a fixture that counts spline-edited events. Point k is stored in a
 * block of 30 parameters starting at 90 + 30k. Offset 0 marks the block used, 1–2 hold the
 * position, 3–6 the control points and 7 the kind as kind/100, with 0.1 marking blocks past the
 * end. Modulation groups follow from offset 8, with group 0's depth at 9 and its speed at 11.
 * Tests drive the editor through hand-built mouse events, menu result IDs and direct calls. They
 * then check point positions in pixels of the 575x130 area and the proportions written back to the
 * parameters.
 */
#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "ui/ParameterShower.h"
#include "ui/SplineOscillatorEditor.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{
constexpr int kW = 575, kH = 130;

// One point in proportions of the area. Kind 0 is the first point, 1 linear, 2 quadratic and 3
// cubic; unused control coordinates stay 0.
struct PointSetup
{
    double x, y;
    int kind;
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0;
};

struct SplineFixture : EventListener
{
    // The editor receives the bus, scheme and parameter array, so those members are declared
    // before it. Zeroing every parameter leaves no used block, so the parameters hold no usable
    // spline until load runs or the first paint builds a default.
    SplineFixture() : EventListener ("SplineFixture"), editor ("osc4", &bus, &scheme, params), shower ("shower", juce::Font (14.0f))
    {
        for (auto& p : params)
            p = 0.0;
        editor.setBounds (0, 0, kW, kH);
        shower.setBounds (0, 0, 226, 45);
        editor.setParameterShower (&shower);
        // Every kSplinePointsEdited notification bumps edits. The destructor unsubscribes before
        // the members, including the bus, are destroyed.
        bus.addListener (events::kSplinePointsEdited, this);
    }
    ~SplineFixture() override { bus.removeListener (this); }
    void onEvent (int, int) override { ++edits; }

    // Parameters for the given points (in proportions), then the editor's list from them.
    void load (const std::vector<PointSetup>& points)
    {
        int k = 0;
        for (const auto& p : points)
        {
            // Point k's block starts at 90 + 30k, so point 0 is at 90 and point 3 at 180.
            const int b = 90 + 30 * k++;
            params[b] = 1.0;
            params[b + 1] = p.x;
            params[b + 2] = p.y;
            params[b + 3] = p.c1x;
            params[b + 4] = p.c1y;
            params[b + 5] = p.c2x;
            params[b + 6] = p.c2y;
            // The kind is stored divided by 100, so a cubic (3) is written as 0.03.
            params[b + 7] = p.kind / 100.0;
        }
        // Rebuilding the editor's list only happens after the raw blocks pass the editor's own
        // usability check.
        ASSERT_TRUE (editor.parametersHoldUsableSpline());
        editor.loadPointsFromParameters();
    }

    EditorPoint& point (int i) { return *editor.pointAt (i); }
    juce::MouseEvent at (double x, double y, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        return uitest::mouseEvent (editor, (float) x, (float) y, mods, clicks);
    }
    // A press on (x0, y0) dragged to (x1, y1), as the framework delivers it.
    void drag (double x0, double y0, double x1, double y1)
    {
        // A move precedes the press, as the framework delivers them, so the element under the
        // mouse is known at mouseDown.
        editor.mouseMove (at (x0, y0));
        editor.mouseDown (at (x0, y0));
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto t = juce::Time::getCurrentTime();
        // Built by hand so the event's position is (x1, y1) while its mouse-down position is (x0,
        // y0). It counts one click, and the final true flags the mouse as having been dragged.
        editor.mouseDrag (juce::MouseEvent (source, { (float) x1, (float) y1 }, {}, 1.0f, 0, 0, 0, 0, &editor, &editor, t,
                                            { (float) x0, (float) y0 }, t, 1, true));
        editor.mouseUp (at (x1, y1));
    }

    EventAggregator bus { "spline bus" };
    ColourScheme scheme;
    solvane::ParameterValue params[solvane::kNumParameters];
    SplineOscillatorEditor editor;
    ParameterShower shower;
    int edits = 0;
};
} // namespace

TEST (SplineOscillatorEditor, ANewProgramGetsARandomFourPointSplineWrittenAtOnce)
{
    SplineFixture f;
    EXPECT_FALSE (f.editor.parametersHoldUsableSpline());
    // Zeroed parameters are unusable, so painting makes the editor create a default four-point
    // spline and write it back immediately.
    uitest::snapshot (f.editor); // the first paint builds the list
    ASSERT_EQ (f.editor.countPoints(), 4);
    EXPECT_EQ (f.point (0).kind, EditorPoint::kFirst);
    for (int k = 1; k < 4; ++k)
    {
        EXPECT_EQ (f.point (k).kind, EditorPoint::kQuadratic);
        // 0.02 is kind 2, quadratic, for points 1 to 3.
        EXPECT_NEAR ((double) f.params[90 + 30 * k + 7], 0.02, 1e-12);
        EXPECT_DOUBLE_EQ ((double) f.params[90 + 30 * k], 1.0);
    }
    // Blocks 4 to 15 are marked with 0.1, the end marker, rather than left at zero.
    for (int k = 4; k < 16; ++k)
        EXPECT_NEAR ((double) f.params[90 + 30 * k + 7], 0.1, 1e-12) << "block " << k << " ends the spline";
    EXPECT_DOUBLE_EQ (f.point (3).x, kW);
    EXPECT_DOUBLE_EQ (f.point (3).y, f.point (0).y);
    EXPECT_DOUBLE_EQ (f.point (0).y, kH / 3.0);
    // Parameter 92 is block 0's y: 130/3 px over a height of 130 is 1/3.
    EXPECT_NEAR ((double) f.params[91 + 1], 1.0 / 3.0, 1e-12);
    EXPECT_GE (f.edits, 1);
    EXPECT_TRUE (f.editor.parametersHoldUsableSpline());
    EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint()));
    for (int k = 1; k < 4; ++k)
    {
        // Each quadratic control point lies horizontally between the previous point and its own
        // point.
        EXPECT_LE (f.point (k - 1).x, f.point (k).c1x);
        EXPECT_LE (f.point (k).c1x, f.point (k).x);
    }
}

TEST (SplineOscillatorEditor, LoadingReadsTheBlocksUntilTheRightEdge)
{
    SplineFixture f;
    // The fourth point reaches x 1.0, so reading stops there and the fifth block (x 0.9) is
    // ignored although it is marked used.
    f.load ({ { 0.0, 0.5, 0 }, { 0.4, 0.2, 1 }, { 0.7, 0.9, 2, 0.5, 0.1 }, { 1.0, 0.5, 1 }, { 0.9, 0.9, 1 } });
    ASSERT_EQ (f.editor.countPoints(), 4) << "the block after the point at the right edge is not read";
    // 0.4 × 575 = 230 px, and point 2's control y is 0.1 × 130 = 13 px.
    EXPECT_DOUBLE_EQ (f.point (1).x, 0.4 * kW);
    EXPECT_DOUBLE_EQ (f.point (2).c1y, 0.1 * kH);
    EXPECT_EQ (f.point (2).kind, EditorPoint::kQuadratic);
    // Every point links to the last and the first point of the list.
    EXPECT_EQ (f.point (3).last, &f.point (3));
    EXPECT_EQ (f.point (2).first, &f.point (0));
}

TEST (SplineOscillatorEditor, DraggingTheFirstPointMovesTheLastPointsLevelButNotSideways)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });
    // The first point starts at (0, 65) and is dragged to (40, 30). Its x stays 0, its level
    // becomes 30, and the last point copies that level.
    f.drag (0.0, 65.0, 40.0, 30.0);
    EXPECT_DOUBLE_EQ (f.point (0).y, 30.0);
    EXPECT_DOUBLE_EQ (f.point (2).y, 30.0);
    EXPECT_DOUBLE_EQ (f.point (0).x, 0.0);
    // Both end blocks (offset 2 of blocks 0 and 2, parameters 92 and 152) store 30/130 ≈ 0.2308.
    EXPECT_NEAR ((double) f.params[92], 30.0 / kH, 1e-12);
    EXPECT_NEAR ((double) f.params[90 + 60 + 2], 30.0 / kH, 1e-12);
}

TEST (SplineOscillatorEditor, DragsThatWouldBreakAnInvariantLeaveTheElementInPlace)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.3, 0.2, 1 }, { 0.6, 0.7, 2, 0.45, 0.3 }, { 1.0, 0.5, 1 } });
    const double x1 = f.point (1).x;
    // Point 1 sits at 172.5 px. A target of 402.5 px passes point 2's first control point at
    // 258.75 px, so x is refused while y still moves to 20.
    f.drag (x1, 26.0, 0.7 * kW, 20.0); // past the next segment's control point
    EXPECT_DOUBLE_EQ (f.point (1).x, x1);
    EXPECT_DOUBLE_EQ (f.point (1).y, 20.0) << "the level still follows";
    // 115 px lies between point 0 and point 2's control point, so x is taken. The level 140
    // exceeds the height of 130, so y stays 20.
    f.drag (f.point (1).x, 20.0, 0.2 * kW, 140.0); // sideways inside its room, level outside the area
    EXPECT_DOUBLE_EQ (f.point (1).x, 0.2 * kW);
    EXPECT_DOUBLE_EQ (f.point (1).y, 20.0);
    const double c1 = f.point (2).c1x;
    // Point 2's control point at 258.75 px is dragged to 373.75 px, past point 2 itself at 345 px,
    // so it is refused.
    f.drag (c1, 0.3 * kH, 0.65 * kW, 0.3 * kH); // a control point past its own point
    EXPECT_DOUBLE_EQ (f.point (2).c1x, c1);
    EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint()));
}

TEST (SplineOscillatorEditor, DoubleClicksConvertSegmentsAndPoints)
{
    SplineFixture f;
    // Points sit at (0, 65), (287.5, 26) and (575, 65).
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });
    // Empty space over the linear segment ending at point 1: it turns quadratic.
    f.editor.mouseDoubleClick (f.at (100.0, 100.0, {}, 2));
    EXPECT_EQ (f.point (1).kind, EditorPoint::kQuadratic);
    // The control point lands exactly where the double click was.
    EXPECT_DOUBLE_EQ (f.point (1).c1x, 100.0);
    EXPECT_DOUBLE_EQ (f.point (1).c1y, 100.0);
    // Again: quadratic becomes cubic, the mouse right of the control point is the second one.
    f.editor.mouseDoubleClick (f.at (200.0, 40.0, {}, 2));
    EXPECT_EQ (f.point (1).kind, EditorPoint::kCubic);
    EXPECT_DOUBLE_EQ (f.point (1).c2x, 200.0);
    // A double click on the cubic point: it moves onto its second control point, quadratic.
    f.editor.mouseMove (f.at (f.point (1).x, f.point (1).y));
    f.editor.mouseDoubleClick (f.at (f.point (1).x, f.point (1).y, {}, 2));
    EXPECT_EQ (f.point (1).kind, EditorPoint::kQuadratic);
    EXPECT_DOUBLE_EQ (f.point (1).x, 200.0);
    EXPECT_DOUBLE_EQ (f.point (1).y, 40.0);
    // And the quadratic point: linear, onto its control point.
    f.editor.mouseDoubleClick (f.at (200.0, 40.0, {}, 2));
    EXPECT_EQ (f.point (1).kind, EditorPoint::kLinear);
    EXPECT_DOUBLE_EQ (f.point (1).x, 100.0);
    // Block 1's x (parameter 121) becomes 100/575 ≈ 0.1739 as soon as the point converts.
    EXPECT_NEAR ((double) f.params[120 + 1], 100.0 / kW, 1e-12) << "written at once";
    // A linear point goes away.
    f.editor.mouseDoubleClick (f.at (100.0, 100.0, {}, 2));
    EXPECT_EQ (f.editor.countPoints(), 2);
    // With point 1 gone, the right-edge point is rewritten into block 1 as linear (0.01) and block
    // 2 is marked as the end.
    EXPECT_NEAR ((double) f.params[120 + 7], 0.01, 1e-12) << "the last point moved into block 1";
    EXPECT_NEAR ((double) f.params[150 + 7], 0.1, 1e-12);
}

// n points spread evenly over the width (n of 15 drops the linear point
// 12); point 5 is cubic and point 8 quadratic, so every double click that can
// add a point has a target. Levels stay away from the top, where the clicks go.
std::vector<PointSetup> spreadPoints (int n)
{
    std::vector<PointSetup> points;
    // Sixteen slots at x = k/15, so slot 15 lands exactly on the right edge at 1.0.
    for (int k = 0; k < 16; ++k)
    {
        if (n == 15 && k == 12)
            continue;
        // Kind 0 for the first point and linear (1) for the rest, all at mid height.
        PointSetup p { k / 15.0, 0.5, k == 0 ? 0 : 1 };
        if (k == 5)
            p = { 5 / 15.0, 0.5, 3, 0.28, 0.2, 0.32, 0.8 };
        if (k == 8)
            p = { 8 / 15.0, 0.5, 2, 7.5 / 15.0, 0.9 };
        points.push_back (p);
    }
    return points;
}

TEST (SplineOscillatorEditor, ADoubleClickNeverAddsASeventeenthPoint)
{
    struct Case
    {
        const char* what;
        double x, y; // editor pixels
    };
    // Point 4 sits at 153.3 px, the cubic point 5 at 191.7 px with its
    // control points at (161, 26) and (184, 104); the quadratic point 8 has its
    // control point at (287.5, 117).
    const Case cases[] = {
        { "empty space left of the first control point", 156.0, 8.0 },
        { "empty space between the control points", 172.0, 8.0 },
        { "empty space right of the second control point", 188.0, 8.0 },
        { "the cubic's first control point", 0.28 * kW, 0.2 * kH },
        { "the cubic's second control point", 0.32 * kW, 0.8 * kH },
        { "the quadratic's control point", 7.5 / 15.0 * kW, 0.9 * kH },
    };
    // Every click target is tried on a 15-point spline, which must gain a point, and on a full
    // 16-point spline, which must stay at 16.
    for (const auto& c : cases)
        for (int n : { 15, 16 })
        {
            SplineFixture f;
            f.load (spreadPoints (n));
            ASSERT_EQ (f.editor.countPoints(), n);
            // Snapshot of parameters 90 to 569: 16 blocks of 30 values.
            std::vector<double> before (f.params + 90, f.params + 570);
            f.editor.mouseMove (f.at (c.x, c.y));
            f.editor.mouseDoubleClick (f.at (c.x, c.y, {}, 2));
            // Forces a write so the checks below see the list as it stands, whether or not the
            // double click wrote by itself.
            f.editor.writePointsToParameters (f.editor.getFirstPoint()); // the next drag or menu choice would
            EXPECT_EQ (f.editor.countPoints(), 16) << c.what << ", " << n << " points before";
            // The right edge is always written, as block 15 at the latest.
            const int last = f.editor.countPoints() - 1;
            EXPECT_DOUBLE_EQ ((double) f.params[90 + 30 * last], 1.0) << c.what;
            EXPECT_DOUBLE_EQ ((double) f.params[90 + 30 * last + 1], 1.0) << c.what << ", " << n;
            EXPECT_NEAR ((double) f.params[90 + 30 * last + 7], 0.01, 1e-12) << c.what;
            if (n == 16)
            {
                EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint())) << c.what;
                // On a full spline, the eight point fields (offsets 0 to 7) of every block must
                // equal the snapshot at index 30k + o.
                for (int k = 0; k < 16; ++k)
                    for (int o = 0; o < 8; ++o)
                        EXPECT_DOUBLE_EQ ((double) f.params[90 + 30 * k + o], before[(size_t) (30 * k + o)])
                            << c.what << ": a full spline keeps its shape (block " << k << ", offset " << o << ")";
            }
        }
}

TEST (SplineOscillatorEditor, AFullSplineAddsNothingFromTheMenu)
{
    SplineFixture f;
    f.load (spreadPoints (16));
    // Point 3 is the menu target, but with 16 points the add request changes nothing and block 15
    // still ends at x 1.0.
    f.editor.setMenuTarget (&f.point (3), 0);
    f.editor.onSplineMenuResult (SplineOscillatorEditor::addCubic);
    EXPECT_EQ (f.editor.countPoints(), 16);
    EXPECT_DOUBLE_EQ ((double) f.params[90 + 30 * 15 + 1], 1.0);
    // A direct insert on the full list returns nullptr and leaves the count at 16.
    EXPECT_EQ (f.editor.insertPointAfter (&f.point (3), EditorPoint::kLinear), nullptr);
    EXPECT_EQ (f.editor.countPoints(), 16);
}

TEST (SplineOscillatorEditor, ModulateHorizontalShrinksBy08UntilItFits)
{
    struct Case
    {
        double left, right; // neighbours of point 1 (proportions), the point at 0.5
        double expectedDepth;
        bool stays;
    };
    // Depth d fits while 0.5 +- d/2 stays inside [left, right]:
    const Case cases[] = { { 0.0, 1.0, 0.2, true },                       // room for the full 0.2
                           { 0.45, 0.55, 0.2 * std::pow (0.8, 4), true }, // 0.08192 <= 0.1
                           { 0.4999, 0.5001, 0.0, false } };              // never fits before 0.001: off
    for (const auto& c : cases)
    {
        SplineFixture f;
        if (c.left == 0.0)
            f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1.0, 0.5, 1 } });
        else
            f.load ({ { 0.0, 0.5, 0 }, { c.left, 0.5, 1 }, { 0.5, 0.5, 1 }, { c.right, 0.5, 1 }, { 1.0, 0.5, 1 } });
        // The modulated point is index 1 when the ends are its neighbours, otherwise index 2
        // between the two neighbour points.
        auto* p = f.editor.pointAt (c.left == 0.0 ? 1 : 2);
        f.editor.setMenuTarget (p, 0);
        f.editor.onSplineMenuResult (SplineOscillatorEditor::modulateHorizontal);
        if (c.stays)
        {
            EXPECT_EQ (p->groups[0].axis, ModulationGroup::horizontal);
            EXPECT_NEAR (p->groups[0].depth, c.expectedDepth, 1e-12);
            // Offset 9 is group 0's depth, stored halved: 0.2 becomes 0.1.
            EXPECT_NEAR ((double) f.params[90 + 30 * p->index + 9], c.expectedDepth / 2, 1e-12);
        }
        else
            EXPECT_EQ (p->groups[0].axis, ModulationGroup::off);
    }
}

TEST (SplineOscillatorEditor, NormalizeRescalesTheLevelsToTheWholeHeight)
{
    SplineFixture f;
    // Levels of 30, 60 and 30 px, with point 1's control point at 45 px.
    f.load ({ { 0.0, 30.0 / kH, 0 }, { 0.5, 60.0 / kH, 2, 0.25, 45.0 / kH }, { 1.0, 30.0 / kH, 1 } });
    f.editor.setMenuTarget (nullptr, 0);
    f.editor.onSplineMenuResult (SplineOscillatorEditor::normalize);
    // Mapping y to (y − 30) × 130 / 30 stretches the lowest level to 0 and the highest to 130: 60
    // gives 130 and 45 gives 65.
    EXPECT_NEAR (f.point (0).y, 0.0, 1e-9);
    EXPECT_NEAR (f.point (1).y, 130.0, 1e-9);
    EXPECT_NEAR (f.point (1).c1y, 65.0, 1e-9);
    EXPECT_NEAR (f.point (2).y, 0.0, 1e-9);
    // Block 1's y (parameter 122) becomes 130/130 = 1.
    EXPECT_NEAR ((double) f.params[120 + 2], 1.0, 1e-12);
}

TEST (SplineOscillatorEditor, SpeedMenusStoreTheirFractionsAndTheInfoTextNamesThem)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });
    auto* p = f.editor.pointAt (1);
    f.editor.setMenuTarget (p, 0);
    // A modulation axis is chosen first; the speed choice below acts on that group.
    f.editor.onSplineMenuResult (SplineOscillatorEditor::modulateVertical);
    f.editor.setMenuTarget (p, 0);
    f.editor.onSplineMenuResult (224); // "1/4" under "speed relative to beat"
    EXPECT_EQ (p->groups[0].mode, 1);
    // Beat speeds are stored as the fraction over 32: 1/4 / 32 = 0.0078125. Case 255 stores 8/32
    // and case 250 stores 1/32, while note-relative speeds keep the plain fraction, e.g. 0.5.
    EXPECT_DOUBLE_EQ (p->groups[0].speed, 0.0078125);
    // Offset 11 is group 0's speed.
    EXPECT_DOUBLE_EQ ((double) f.params[120 + 11], 0.0078125);
    EXPECT_EQ (f.editor.pointInfoText (p), "sine\n1/4 beat");

    struct Case
    {
        int id;
        int mode;
        double speed;
        const char* info;
    };
    const Case cases[] = { { 123, 0, 0.5, "sine\n1/2 rel2note " },
                           { 142, 0, 3.0 / 512, "sine\n3/512 rel2note " },
                           { 255, 1, 8.0 / 32, "sine\n8/1 beat" },
                           { 250, 1, 1.0 / 32, "sine\n1/1 beat" } };
    for (const auto& c : cases)
    {
        f.editor.setMenuTarget (p, 0);
        f.editor.onSplineMenuResult (c.id);
        EXPECT_EQ (p->groups[0].mode, c.mode) << c.id;
        EXPECT_DOUBLE_EQ (p->groups[0].speed, c.speed) << c.id;
        EXPECT_EQ (f.editor.pointInfoText (p), juce::String (c.info)) << c.id;
    }

    // With the speed reset to 0, the hertz choice stores 0.1, which the info text shows as
    // "1.000000 Hz".
    p->groups[0].speed = 0.0;
    f.editor.setMenuTarget (p, 0);
    f.editor.onSplineMenuResult (SplineOscillatorEditor::hertzSpeed);
    EXPECT_DOUBLE_EQ (p->groups[0].speed, 0.1);
    EXPECT_EQ (f.editor.pointInfoText (p), "sine\n1.000000 Hz");

    f.editor.setMenuTarget (p, 0);
    f.editor.onSplineMenuResult (23); // "amp env."
    EXPECT_EQ (f.editor.pointInfoText (p), "amp envelope");
    f.editor.setMenuTarget (p, 0);
    f.editor.onSplineMenuResult (13); // a wave returns the mode to relative-to-note
    EXPECT_EQ (p->groups[0].mode, 0);
    // Choosing a wave also resets the mode to 0 and stores wave 2.
    EXPECT_EQ (p->groups[0].wave, 2);
}

TEST (SplineOscillatorEditor, SpeedFractionTexts)
{
    // Speeds with a listed fraction print as numerator/denominator. Others, such as 0 and 200,
    // fall back to five decimals.
    EXPECT_EQ (SplineOscillatorEditor::speedFractionText (0.25), "1/4");
    EXPECT_EQ (SplineOscillatorEditor::speedFractionText (3.0 / 512), "3/512");
    EXPECT_EQ (SplineOscillatorEditor::speedFractionText (2.0), "2/1");
    EXPECT_EQ (SplineOscillatorEditor::speedFractionText (0.0), "0.00000");
    EXPECT_EQ (SplineOscillatorEditor::speedFractionText (200.0), "200.00000");
}

TEST (SplineOscillatorEditor, PointMenuEntriesDependOnTheElement)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 2, 0.25, 0.3 }, { 1.0, 0.5, 1 } });
    // Collects every item ID, including those in submenus because the iterator recurses, and skips
    // ID 0.
    auto ids = [] (const juce::PopupMenu& m) {
        std::set<int> s;
        for (juce::PopupMenu::MenuItemIterator it (m, true); it.next();)
            if (it.getItem().itemID != 0)
                s.insert (it.getItem().itemID);
        return s;
    };
    const auto firstPoint = ids (f.editor.buildPointMenu (&f.point (0), 0));
    EXPECT_EQ (firstPoint.count (4), 0u) << "the first point cannot be deleted";
    EXPECT_EQ (firstPoint.count (2), 0u) << "nor modulated sideways";
    EXPECT_EQ (firstPoint.count (1000), 1u);
    const auto lastPoint = ids (f.editor.buildPointMenu (&f.point (2), 0));
    EXPECT_EQ (lastPoint.count (1000), 0u) << "nothing is added after the last point";
    // Element 1 is point 1's control point; its menu offers delete (4), sideways modulation (2),
    // speeds (123, 255) and item 300.
    const auto control = ids (f.editor.buildPointMenu (&f.point (1), 1));
    EXPECT_EQ (control.count (4), 1u);
    EXPECT_EQ (control.count (2), 1u);
    EXPECT_EQ (control.count (123), 1u) << "speed menus while the mode is 0";
    EXPECT_EQ (control.count (255), 1u);
    EXPECT_EQ (control.count (300), 1u);
    EXPECT_EQ (control.count (21), 0u) << "no shape submenu before an axis is chosen";
    // The whole-spline menu holds exactly the two IDs 2000 and 2001.
    EXPECT_EQ (ids (f.editor.buildSplineMenu()), (std::set<int> { 2000, 2001 }));

    f.editor.setMenuTarget (&f.point (1), 0);
    // The new cubic point is inserted after point 1, becoming point 2, and the list must still
    // pass checkPoints.
    f.editor.onSplineMenuResult (SplineOscillatorEditor::addCubic);
    ASSERT_EQ (f.editor.countPoints(), 4);
    EXPECT_EQ (f.point (2).kind, EditorPoint::kCubic);
    EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint()));
    f.editor.setMenuTarget (&f.point (2), 0);
    f.editor.onSplineMenuResult (SplineOscillatorEditor::deleteItem);
    EXPECT_EQ (f.point (2).kind, EditorPoint::kQuadratic) << "deleting a cubic point makes its segment quadratic";
}

TEST (SplineOscillatorEditor, TheInfoTextAppearsAfterTheMouseRests)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });
    // Modulation is set directly on point 1 at (287.5, 26) px, with wave 4 and note-relative speed
    // 0.25.
    f.point (1).groups[0].axis = ModulationGroup::vertical;
    f.point (1).groups[0].depth = 0.2;
    f.point (1).groups[0].wave = 4;
    f.point (1).groups[0].speed = 0.25;
    f.editor.mouseMove (f.at (0.5 * kW, 0.2 * kH));
    EXPECT_TRUE (f.editor.getInfoTimer().isTimerRunning());
    // Pumping the message loop for 700 ms lets the rest timer fire and fill the shower.
    testsupport::pump (700);
    EXPECT_EQ (f.shower.getText(), "square\n1/4 rel2note ");
}

TEST (SplineOscillatorEditor, RandomizeKeepsTheInvariantsAndTheEnds)
{
    SplineFixture f;
    // Painting builds the default spline that the randomizing rounds start from.
    uitest::snapshot (f.editor);
    for (int round = 0; round < 200; ++round)
    {
        f.editor.setMenuTarget (nullptr, 0);
        f.editor.onSplineMenuResult (SplineOscillatorEditor::randomize);
        EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint())) << round;
        EXPECT_DOUBLE_EQ (f.point (0).x, 0.0);
        // Each round must keep the ends at x 0 and 575 and write parameters the editor would load
        // again.
        EXPECT_DOUBLE_EQ (f.editor.pointAt (f.editor.countPoints() - 1)->x, kW);
        EXPECT_TRUE (f.editor.parametersHoldUsableSpline());
    }
}

// One draw in 32768 is the lowest value, which would put the second point on
// the first: the parameters would no longer hold a usable spline, and the next
// reload would replace the randomized shape by a default one. Seed 42552
// draws it for the second point's x.
TEST (SplineOscillatorEditor, RandomizeKeepsTheFirstTwoPointsApart)
{
    SplineFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.5, 1 } });
    f.editor.seedRandom (42552);
    f.editor.setMenuTarget (nullptr, 0);
    f.editor.onSplineMenuResult (SplineOscillatorEditor::randomize);
    EXPECT_GT (f.editor.pointAt (1)->x, f.editor.pointAt (0)->x);
    EXPECT_TRUE (f.editor.parametersHoldUsableSpline());
    EXPECT_TRUE (f.editor.checkPoints (f.editor.getFirstPoint()));
}
