#include "core/ParameterIds.h"
#include "engine/Lfo.h"
#include "engine/ModulationRouter.h"
#include "engine/VectorPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using solvane::Lfo;
using solvane::ModulationRouter;
using solvane::ParameterValue;

namespace
{
struct Rig
{
    std::vector<ParameterValue> parameters = std::vector<ParameterValue> ((size_t) solvane::kNumParameters);
    std::vector<double> amp = std::vector<double> (64, 0.0), filter = std::vector<double> (64, 0.0);
    const double* ampData = amp.data();
    const double* filterData = filter.data();
    double velocity = 0.0;
    Lfo lfo1, lfo2;
    ModulationRouter router;

    Rig()
    {
        router.link (parameters.data(), &ampData, &filterData, &velocity);
        router.setLfoSources (&lfo1, &lfo2);
    }
    void amount (int row, int source, double a) { parameters[(size_t) (570 + row + 20 * source)] = a; }
};
} // namespace

TEST (ModulationRouter, InactiveRowsAreSkipped)
{
    Rig rig;
    rig.router.beginBlock (64, 0);
    for (int r = 0; r < ModulationRouter::kRows; ++r)
        EXPECT_EQ (rig.router.row (r), nullptr) << r;
    // A cell of a source that adds nothing still makes the row active.
    rig.amount (7, 9, 0.3);
    rig.router.beginBlock (64, 0);
    const double* row = rig.router.row (7);
    ASSERT_NE (row, nullptr);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (row[k], 1.0);
}

TEST (ModulationRouter, VelocityAddsOneAndAHalfAtFullVelocity)
{
    struct Case
    {
        int row;
        double velocity, expected;
    };
    // Base 1 for most rows, 0 for rows 2 to 5; velocity adds A^2 x 1.5 v^2.
    const Case cases[] = { { 0, 1.0, 2.5 }, { 0, 0.0, 1.0 }, { 3, 1.0, 1.5 }, { 3, 0.5, 0.375 }, { 13, 1.0, 2.5 } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.velocity = c.velocity;
        rig.amount (c.row, 4, 1.0);
        rig.router.beginBlock (40, 0);
        const double* row = rig.router.row (c.row);
        ASSERT_NE (row, nullptr);
        for (int k = 0; k < 5; ++k)
            EXPECT_DOUBLE_EQ (row[k], c.expected) << c.row << " " << c.velocity;
    }
}

TEST (ModulationRouter, EnvelopesAndLfosPerEightSampleSlot)
{
    Rig rig;
    for (int k = 0; k < 64; ++k)
    {
        rig.amp[(size_t) k] = 0.01 * k;
        rig.filter[(size_t) k] = 0.1 * k;
    }
    rig.lfo1.prepare (64);
    rig.lfo1.shape = Lfo::kReverseSaw;
    rig.lfo1.increment = 16.0; // value at sample s: 1 - 16 s / 2048
    rig.lfo1.renderBlock (64);

    rig.amount (5, 0, 0.5);        // lfo 1, A^2 = 0.25
    rig.amount (5, 2, 1.0);        // amp envelope
    rig.amount (5, 3, 0.2);        // filter envelope, A^2 = 0.04
    rig.router.beginBlock (60, 0); // 7.5 slots: 8 are evaluated
    const double* row = rig.router.row (5);
    ASSERT_NE (row, nullptr);
    for (int k = 0; k < 8; ++k)
    {
        const double lfo = 1.0 - 16.0 * (8 * k) / 2048.0;
        const double expected = 0.0 + 0.25 * lfo + 0.01 * k + 0.04 * (0.1 * (k / 2));
        EXPECT_NEAR (row[k], expected, 1e-12) << k;
    }
    // The last slot is carried one slot further.
    EXPECT_DOUBLE_EQ (row[8], row[7]);

    // A master LFO is read where the voice's stretch starts inside the host block.
    rig.router.beginBlock (16, 24);
    row = rig.router.row (5);
    EXPECT_NEAR (row[0], 0.25 * (1.0 - 16.0 * 24 / 2048.0) + 0.0, 1e-12);
}

// A stretch that starts near the end of the master LFO's buffer: the LFO adds
// to the slots whose first sample lies inside the buffer, the envelopes to
// every slot.
TEST (ModulationRouter, MasterLfoEndingInsideTheStretchAddsOnlyWhereItHasValues)
{
    Rig rig;
    for (int k = 0; k < 64; ++k)
    {
        rig.amp[(size_t) k] = 0.01 * k;
        rig.filter[(size_t) k] = 0.1 * k;
    }
    const int capacity = rig.lfo1.getCapacity();
    rig.lfo1.shape = Lfo::kReverseSaw;
    rig.lfo1.increment = 1.0; // value at sample s: 1 - s / 2048
    rig.lfo1.renderBlock (capacity);
    rig.amount (5, 0, 0.5);
    rig.amount (5, 2, 1.0);
    rig.amount (5, 3, 0.2);

    // Blocks from the buffer's start first, so every slot's cached LFO value
    // is a number that would show if the later block used it.
    rig.router.beginBlock (64, 0);
    ASSERT_NE (rig.router.row (5), nullptr);
    rig.router.beginBlock (64, capacity - 64);
    ASSERT_NE (rig.router.row (5), nullptr);

    const int start = capacity - 20; // slots at 0, 8 and 16 lie inside
    rig.router.beginBlock (60, start);
    const double* row = rig.router.row (5);
    for (int k = 0; k < 8; ++k)
    {
        const double lfo = k < 3 ? 1.0 - (start + 8 * k) / 2048.0 : 0.0;
        const double expected = 0.25 * lfo + 0.01 * k + 0.04 * (0.1 * (k / 2));
        EXPECT_NEAR (row[k], expected, 1e-12) << k;
    }
}

TEST (ModulationRouter, IdleOwnLfoAddsNothing)
{
    Rig rig;
    rig.lfo1.oneShot = 1; // a voice's own LFO, idle until its first note
    rig.lfo1.shape = Lfo::kReverseSaw;
    rig.amount (1, 0, 1.0);
    rig.router.beginBlock (16, 0);
    EXPECT_DOUBLE_EQ (rig.router.row (1)[0], 1.0);
}

TEST (ModulationRouter, PulseWidthRowsAreMappedAroundZero)
{
    struct Case
    {
        int row;
        double amount, velocity, expected;
    };
    // value = 0.49 (1 + contributions) - 0.49, clamped to [-1, 1].
    const Case cases[] = { { 11, 1.0, 1.0, 0.49 * 1.5 }, { 12, 1.0, 0.0, 0.0 }, { 11, 0.0, 1.0, 0.0 } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.velocity = c.velocity;
        rig.amount (c.row, 4, c.amount);
        if (c.amount == 0.0)
            rig.amount (c.row, 0, 1.0); // an LFO at value 1 through source 0
        rig.lfo1.shape = Lfo::kReverseSaw;
        rig.lfo1.increment = 0.0;
        rig.lfo1.renderBlock (16);
        rig.router.beginBlock (16, 0);
        const double* row = rig.router.row (c.row);
        ASSERT_NE (row, nullptr);
        EXPECT_NEAR (row[0], c.amount == 0.0 ? 0.49 : c.expected, 1e-12);
    }
}

TEST (ModulationRouter, RowsAreEvaluatedOncePerBlock)
{
    Rig rig;
    rig.amount (2, 2, 1.0);
    rig.amp[0] = 0.5;
    rig.router.beginBlock (8, 0);
    EXPECT_DOUBLE_EQ (rig.router.row (2)[0], 0.5);
    rig.amp[0] = 0.9; // changes after the first request do not show until the next block
    EXPECT_DOUBLE_EQ (rig.router.row (2)[0], 0.5);
    rig.router.beginBlock (8, 0);
    EXPECT_DOUBLE_EQ (rig.router.row (2)[0], 0.9);
}

// The passes over a row run four slots to an AVX2 register where the
// processor has it, two to an SSE2 register otherwise: every row, with every
// source on, must have the same bits either way, for slot counts that leave
// every remainder of four and two.
TEST (ModulationRouter, WideAndNarrowPassesGiveTheSameBits)
{
    const int lengths[] = { 9, 23, 44, 60, 200, 501 };
    for (const int n : lengths)
    {
        std::vector<double> rows[2];
        for (const bool wide : { false, true })
        {
            solvane::vectorPath::setAvx2Allowed (wide);
            Rig rig;
            rig.amp.assign (80, 0.0);
            rig.filter.assign (80, 0.0);
            for (size_t k = 0; k < rig.amp.size(); ++k)
            {
                rig.amp[k] = 0.37 * std::sin (0.3 * (double) k);
                rig.filter[k] = 0.21 * std::cos (0.7 * (double) k);
            }
            rig.ampData = rig.amp.data();
            rig.filterData = rig.filter.data();
            rig.velocity = 0.83;
            rig.lfo1.prepare (512);
            rig.lfo1.shape = Lfo::kReverseSaw;
            rig.lfo1.increment = 3.7;
            rig.lfo1.renderBlock (512);
            rig.lfo2.prepare (512);
            rig.lfo2.shape = Lfo::kReverseSaw;
            rig.lfo2.increment = 11.3;
            rig.lfo2.renderBlock (512);
            for (int r = 0; r < ModulationRouter::kRows; ++r)
                for (int source = 0; source < 5; ++source)
                    rig.amount (r, source, 0.1 + 0.03 * r + 0.11 * source);
            rig.router.beginBlock (n, 5);
            for (int r = 0; r < ModulationRouter::kRows; ++r)
            {
                const double* row = rig.router.row (r);
                ASSERT_NE (row, nullptr) << r;
                rows[wide ? 1 : 0].insert (rows[wide ? 1 : 0].end(), row, row + (n + 7) / 8 + 1);
            }
        }
        solvane::vectorPath::setAvx2Allowed (true);
        ASSERT_EQ (rows[0].size(), rows[1].size());
        EXPECT_EQ (std::memcmp (rows[0].data(), rows[1].data(), rows[0].size() * sizeof (double)), 0) << "block of " << n;
    }
}
