// The spline point list on its own, without the editor component: the
// parameter blocks it reads and writes (30 per point from parameter 90), its
// room for 16 points and the editing rules for each kind of segment.
#include "core/ParameterIds.h"
#include "ui/SplinePointList.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// An area of 200 by 100 px makes proportions easy to read as pixels, e.g. x 0.5 is 100 px and y
// 0.75 is 75 px.
constexpr double kW = 200.0, kH = 100.0;

// Offsets inside a point's block of 30 parameters.
constexpr int kUsed = 0, kX = 1, kY = 2, kC1x = 3, kC1y = 4, kC2x = 5, kC2y = 6, kKind = 7;
constexpr int kGroupsStart = 8, kGroupSize = 5; // axis, depth, mode, speed, wave
// block(3) is 180. group(1, 0) is 90 + 30 + 8 = 128, and each further group adds 5.
int block (int point) { return 90 + 30 * point; }
int group (int point, int g) { return block (point) + kGroupsStart + kGroupSize * g; }

// Records every pointRemoved call. A nullptr entry means the whole list was dropped, as by a load
// or clear.
struct Removals : SplinePointList::RemovalListener
{
    void pointRemoved (EditorPoint* p) override { removed.push_back (p); }
    std::vector<EditorPoint*> removed;
};

struct ListFixture
{
    ListFixture()
    {
        for (auto& p : params)
            p = 0.0;
        list.setArea (kW, kH);
        list.setParameters (params);
        list.setRemovalListener (&removals);
    }

    struct Point
    {
        double x, y;
        int kind;
        double c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    };
    // Proportions into the blocks, then the list from them.
    void load (const std::vector<Point>& points)
    {
        int k = 0;
        for (const auto& p : points)
        {
            const int b = block (k++);
            params[b + kUsed] = 1.0;
            params[b + kX] = p.x;
            params[b + kY] = p.y;
            params[b + kC1x] = p.c1x;
            params[b + kC1y] = p.c1y;
            params[b + kC2x] = p.c2x;
            params[b + kC2y] = p.c2y;
            params[b + kKind] = p.kind / 100.0;
        }
        list.loadFromParameters();
        // A load must report exactly one whole-list removal. Clearing the record afterwards lets
        // tests see only their own removals.
        ASSERT_EQ (removals.removed, std::vector<EditorPoint*> { nullptr }) << "a load replaces the whole list";
        removals.removed.clear();
    }
    EditorPoint& at (int i) { return *list.pointAt (i); }

    solvane::ParameterValue params[solvane::kNumParameters];
    Removals removals;
    SplinePointList list;
};
} // namespace

TEST (SplinePointList, ReadsAndWritesThirtyParametersPerPoint)
{
    ListFixture f;
    // Point 1: linear, modulated vertically (axis 2) with depth 0.2 stored
    // halved, relative to beat (mode 1), square wave (4), speed 0.3.
    const int g0 = group (1, 0);
    // Axis 0.02 is 2 (vertical), depth 0.1 is half of 0.2, mode 0.01 is 1, speed 0.3 is kept raw
    // and wave 0.04 is 4.
    f.params[g0] = 0.02;
    f.params[g0 + 1] = 0.1;
    f.params[g0 + 2] = 0.01;
    f.params[g0 + 3] = 0.3;
    f.params[g0 + 4] = 0.04;
    // A block after the right edge is not part of the spline.
    f.params[block (3) + kUsed] = 1.0;
    f.params[block (3) + kX] = 0.5;
    f.load ({ { 0.0, 0.25, 0 }, { 0.5, 0.75, 1 }, { 1.0, 0.25, 3, 0.6, 0.1, 0.8, 0.9 } });

    ASSERT_EQ (f.list.countPoints(), 3);
    EXPECT_EQ (f.at (0).kind, EditorPoint::kFirst);
    EXPECT_DOUBLE_EQ (f.at (1).x, 100.0);
    EXPECT_DOUBLE_EQ (f.at (1).y, 75.0);
    EXPECT_EQ (f.at (1).groups[0].axis, ModulationGroup::vertical);
    EXPECT_DOUBLE_EQ (f.at (1).groups[0].depth, 0.2);
    EXPECT_EQ (f.at (1).groups[0].mode, 1);
    EXPECT_EQ (f.at (1).groups[0].wave, 4);
    EXPECT_DOUBLE_EQ (f.at (1).groups[0].speed, 0.3);
    EXPECT_EQ (f.at (2).kind, EditorPoint::kCubic);
    // The control points scale as 0.6 × 200 = 120 px and 0.9 × 100 = 90 px.
    EXPECT_DOUBLE_EQ (f.at (2).c1x, 120.0);
    EXPECT_DOUBLE_EQ (f.at (2).c2y, 90.0);
    EXPECT_EQ (f.at (2).last, &f.at (2));
    EXPECT_EQ (f.at (1).first, &f.at (0));

    // Written into other parameters: the same numbers come back, every block
    // after the last point is marked as the end (kind 10), and a speed of 0
    // in group 1 is written as its stand-in 100/201.
    solvane::ParameterValue out[solvane::kNumParameters];
    // Filling with 0.5 makes any value the write leaves alone recognisable.
    for (auto& p : out)
        p = 0.5;
    f.list.setParameters (out);
    ASSERT_TRUE (f.list.writeToParameters (f.list.getFirstPoint()));
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ ((double) out[block (k) + kUsed], 1.0) << k;
    EXPECT_DOUBLE_EQ ((double) out[block (1) + kX], 0.5);
    EXPECT_DOUBLE_EQ ((double) out[block (1) + kY], 0.75);
    // Linear is written as kind 1/100 = 0.01 and cubic as 0.03.
    EXPECT_NEAR ((double) out[block (1) + kKind], 0.01, 1e-12);
    EXPECT_NEAR ((double) out[g0], 0.02, 1e-12);
    EXPECT_NEAR ((double) out[g0 + 1], 0.1, 1e-12);
    EXPECT_NEAR ((double) out[g0 + 2], 0.01, 1e-12);
    EXPECT_DOUBLE_EQ ((double) out[g0 + 3], 0.3);
    EXPECT_NEAR ((double) out[g0 + 4], 0.04, 1e-12);
    EXPECT_NEAR ((double) out[block (2) + kKind], 0.03, 1e-12);
    EXPECT_DOUBLE_EQ ((double) out[block (2) + kC2x], 0.8);
    EXPECT_NEAR ((double) out[group (2, 1) + 3], 100.0 / 201.0, 1e-15);
    EXPECT_DOUBLE_EQ ((double) out[group (2, 0) + 3], 0.0) << "only group 1 gets the stand-in";
    // Blocks 3 to 15 get kind 0.1, while their other fields keep the 0.5 that was there.
    for (int k = 3; k < 16; ++k)
        EXPECT_NEAR ((double) out[block (k) + kKind], 0.1, 1e-12) << "block " << k;
    EXPECT_DOUBLE_EQ ((double) out[block (3) + kX], 0.5) << "an end block keeps everything but its kind";

    // Writing fails without a parameter array or without a first point.
    f.list.setParameters (nullptr);
    EXPECT_FALSE (f.list.writeToParameters (f.list.getFirstPoint()));
    f.list.setParameters (out);
    EXPECT_FALSE (f.list.writeToParameters (nullptr));
}

TEST (SplinePointList, UsableSplinesNeedTwoUsedBlocksApartAndValuesInsideZeroToOne)
{
    struct Case
    {
        const char* what;
        int index;
        double value;
        bool usable;
    };
    // Each case changes one parameter of a loaded two-point spline. block(15) + 29 (parameter 539)
    // is the last value of the last block, while block(16) (parameter 570) lies past all 16 blocks
    // and is not checked.
    const Case cases[] = {
        { "as loaded", block (0), 1.0, true },
        { "first block unused", block (0) + kUsed, 0.0, false },
        { "second block unused", block (1) + kUsed, 0.0, false },
        { "both points at one x", block (1) + kX, 0.0, false },
        { "a value above 1 in the last block", block (15) + 29, 1.5, false },
        { "a value below 0", block (7) + kY, -0.01, false },
        { "the parameter after the last block", block (16), 7.0, true },
    };
    for (const auto& c : cases)
    {
        ListFixture f;
        f.load ({ { 0.0, 0.5, 0 }, { 1.0, 0.5, 1 } });
        f.params[c.index] = c.value;
        EXPECT_EQ (f.list.parametersHoldUsableSpline(), c.usable) << c.what;
    }
    ListFixture none;
    none.list.setParameters (nullptr);
    EXPECT_FALSE (none.list.parametersHoldUsableSpline());
}

TEST (SplinePointList, HoldsSixteenPointsAtMost)
{
    ListFixture f;
    // The default has four points, with both ends at a level of 100/3 and at x 0 and 200.
    f.list.createDefault();
    ASSERT_EQ (f.list.countPoints(), 4);
    EXPECT_DOUBLE_EQ (f.at (0).x, 0.0);
    EXPECT_DOUBLE_EQ (f.at (0).y, kH / 3.0);
    EXPECT_DOUBLE_EQ (f.at (3).x, kW);
    EXPECT_DOUBLE_EQ (f.at (3).y, kH / 3.0);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ (f.at (k).kind, EditorPoint::kQuadratic);
    // Twelve linear points are inserted after point 0 until the list reports no room, giving 16.
    while (f.list.canAddPoint())
        ASSERT_NE (f.list.insertPointAfter (&f.at (0), EditorPoint::kLinear), nullptr);
    EXPECT_EQ (f.list.countPoints(), 16);
    EXPECT_EQ (f.list.insertPointAfter (&f.at (5), EditorPoint::kCubic), nullptr);
    EXPECT_EQ (f.list.countPoints(), 16);
    // After the inserts, indices are renumbered 0 to 15 in list order.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (f.at (k).index, k);
    EXPECT_TRUE (f.list.checkPoints (f.list.getFirstPoint()));
    EXPECT_EQ (f.list.insertPointAfter (nullptr, EditorPoint::kLinear), nullptr);
}

TEST (SplinePointList, DeletingAnElementStepsItsSegmentDownOneKind)
{
    struct Case
    {
        const char* what;
        int kind, element;
        int kindAfter;
        double x, y, c1x, c1y; // point 1 afterwards, in pixels
        bool groupsOneAndTwoOff, groupTwoOff;
    };
    // Point 1 of every case sits at (100, 50); its control points at (60, 20)
    // and (80, 70) where its kind has them.
    const Case cases[] = {
        { "a linear segment's modulation", 1, 1, 1, 100, 50, 100, 50, true, true },
        { "a quadratic point moves onto its control point", 2, 0, 1, 60, 20, 60, 20, true, true },
        { "a quadratic control point", 2, 1, 1, 100, 50, 60, 20, true, true },
        { "a cubic point moves onto its second control point", 3, 0, 2, 80, 70, 60, 20, false, true },
        { "a cubic first control point gives way to the second", 3, 1, 2, 100, 50, 80, 70, false, true },
        { "a cubic second control point", 3, 2, 2, 100, 50, 60, 20, false, true },
    };
    for (const auto& c : cases)
    {
        ListFixture f;
        const bool curve = c.kind != EditorPoint::kLinear;
        f.load ({ { 0.0, 0.5, 0 },
                  { 0.5, 0.5, c.kind, curve ? 0.3 : 0.5, curve ? 0.2 : 0.5, c.kind == 3 ? 0.4 : 0.5, c.kind == 3 ? 0.7 : 0.5 },
                  { 1.0, 0.5, 1 } });
        auto& p = f.at (1);
        // All three groups start vertical. Afterwards group 2 is always off, group 1 is off only
        // when the point ends linear, and group 0 survives.
        for (auto& g : p.groups)
            g.axis = ModulationGroup::vertical;
        f.list.deleteElement (&p, c.element);
        ASSERT_EQ (f.list.countPoints(), 3) << c.what;
        EXPECT_EQ (p.kind, c.kindAfter) << c.what;
        EXPECT_DOUBLE_EQ (p.x, c.x) << c.what;
        EXPECT_DOUBLE_EQ (p.y, c.y) << c.what;
        EXPECT_DOUBLE_EQ (p.c1x, c.c1x) << c.what;
        EXPECT_DOUBLE_EQ (p.c1y, c.c1y) << c.what;
        EXPECT_EQ (p.groups[0].axis, ModulationGroup::vertical) << c.what << ": the point keeps its own";
        EXPECT_EQ (p.groups[1].axis == ModulationGroup::off, c.groupsOneAndTwoOff) << c.what;
        EXPECT_EQ (p.groups[2].axis == ModulationGroup::off, c.groupTwoOff) << c.what;
        EXPECT_TRUE (f.removals.removed.empty()) << c.what;
    }
}

TEST (SplinePointList, OnlyInnerLinearPointsGoAwayAndTheirHoldersAreTold)
{
    ListFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.3, 0.2, 1 }, { 0.6, 0.8, 1 }, { 1.0, 0.5, 1 } });
    // Deleting the first or last point's point element changes nothing and reports no removal.
    f.list.deleteElement (&f.at (0), EditorPoint::kPointElement);
    f.list.deleteElement (&f.at (3), EditorPoint::kPointElement);
    EXPECT_EQ (f.list.countPoints(), 4) << "the ends stay";
    EXPECT_TRUE (f.removals.removed.empty());

    auto* gone = &f.at (1);
    // Removing an inner linear point hands its pointer to the listener and shifts the following
    // points up, renumbering them and relinking previous.
    f.list.deleteElement (gone, EditorPoint::kPointElement);
    ASSERT_EQ (f.list.countPoints(), 3);
    ASSERT_EQ (f.removals.removed.size(), 1u);
    EXPECT_EQ (f.removals.removed[0], gone);
    EXPECT_DOUBLE_EQ (f.at (1).x, 0.6 * kW) << "the next point moved up";
    EXPECT_EQ (f.at (1).index, 1);
    EXPECT_EQ (f.at (1).previous, &f.at (0));

    // A double click on an inner linear point removes it too, and asks for a write.
    EXPECT_TRUE (f.list.doubleClickElement (&f.at (1), EditorPoint::kPointElement));
    EXPECT_EQ (f.list.countPoints(), 2);
    EXPECT_EQ (f.removals.removed.size(), 2u);

    f.list.clear();
    EXPECT_TRUE (f.list.isEmpty());
    ASSERT_EQ (f.removals.removed.size(), 3u);
    EXPECT_EQ (f.removals.removed.back(), nullptr) << "the whole list went";
}

TEST (SplinePointList, CheckPointsMendsWhatItCanAndRefusesDisorder)
{
    ListFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 3, 0.2, 0.5, 0.4, 0.5 }, { 1.0, 0.5, 1 } });
    ASSERT_TRUE (f.list.checkPoints (f.list.getFirstPoint()));

    auto& p = f.at (1);
    auto& last = f.at (2);
    last.x = 180.0;
    // Control levels outside 0..100 are clamped, and the last point outside the right edge is
    // pulled back to 200. Each call that mends returns false, and the next call on the mended list
    // returns true.
    p.c1y = -4.0;
    p.c2y = 130.0;
    EXPECT_FALSE (f.list.checkPoints (f.list.getFirstPoint()));
    EXPECT_DOUBLE_EQ (last.x, kW) << "the last point goes back to the right edge";
    EXPECT_DOUBLE_EQ (p.c1y, 0.0);
    EXPECT_DOUBLE_EQ (p.c2y, kH);
    EXPECT_TRUE (f.list.checkPoints (f.list.getFirstPoint())) << "mended";

    // A control point at 150, right of its point at 100, is moved back onto the point's x.
    p.c1x = 150.0; // right of its own point: moved back onto it
    EXPECT_FALSE (f.list.checkPoints (f.list.getFirstPoint()));
    EXPECT_DOUBLE_EQ (p.c1x, 100.0);

    p.c1x = 40.0;
    // A point beyond the 200 px width is not mended, so every call keeps returning false. A null
    // start also returns false.
    p.x = 250.0; // outside the area: nothing to mend
    EXPECT_FALSE (f.list.checkPoints (f.list.getFirstPoint()));
    EXPECT_FALSE (f.list.checkPoints (f.list.getFirstPoint()));
    EXPECT_FALSE (f.list.checkPoints (nullptr));
}

TEST (SplinePointList, ModulationBarsStayInsideTheArea)
{
    ListFixture f;
    f.load ({ { 0.0, 0.5, 0 }, { 0.5, 0.5, 1 }, { 1.0, 0.5, 1 } });
    auto& p = f.at (1); // at (100, 50)
    // Choosing an axis sets the default depth of 0.2.
    f.list.setModulationAxis (&p, 0, ModulationGroup::vertical);
    EXPECT_DOUBLE_EQ (p.groups[0].depth, 0.2);

    struct Case
    {
        double mouseY;
        double depth; // 2 |dy| / height, at least 0.05, unchanged when it would leave the area
    };
    // From y 50 on a height of 100: 70 gives 2 × 20 / 100 = 0.4, and 51 gives 0.02, raised to
    // 0.05. 10 gives 0.8 and 101 would give 1.02, so 0.8 stays. 0 gives 1.0 and −1 would leave the
    // area, so 1.0 stays.
    const Case cases[] = { { 70.0, 0.4 }, { 51.0, 0.05 }, { 10.0, 0.8 }, { 101.0, 0.8 }, { 0.0, 1.0 }, { -1.0, 1.0 } };
    for (const auto& c : cases)
    {
        f.list.resizeBar (&p, 0, { 100.0, c.mouseY });
        EXPECT_NEAR (p.groups[0].depth, c.depth, 1e-12) << c.mouseY;
    }

    // Sideways the bar fits between the neighbours (0 and 200 here): a full
    // swing of 0.2 of the width needs 20 px on either side.
    f.list.setModulationAxis (&p, 0, ModulationGroup::horizontal);
    EXPECT_DOUBLE_EQ (p.groups[0].depth, 0.2);
    // From x 100, a mouse at 160 gives 2 × 60 / 200 = 0.6.
    f.list.resizeBar (&p, 0, { 160.0, 50.0 });
    EXPECT_NEAR (p.groups[0].depth, 0.6, 1e-12);
    f.list.resizeBar (&p, 0, { 201.0, 50.0 });
    EXPECT_NEAR (p.groups[0].depth, 0.6, 1e-12) << "past the right neighbour";

    // Turning the axis off also zeroes the depth.
    f.list.setModulationAxis (&p, 0, ModulationGroup::off);
    EXPECT_EQ (p.groups[0].axis, ModulationGroup::off);
    EXPECT_DOUBLE_EQ (p.groups[0].depth, 0.0);
}
