// A stereo voice filters its two channels with one processPair call. Whatever
// path that takes, each channel must come out exactly as a single-channel
// process() call on its own filter would leave it: the same sample bits and
// the same state for the blocks that follow.
#include "FilterTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace filtertest;

struct Channels
{
    std::vector<double> left, right;
};

// After the compared run: every type in turn, through single-channel calls on
// both filters. Equal outputs here mean the pair left every state (stages,
// smoothing, follower) exactly where the single calls left theirs.
Channels continuation (VoiceFilter& left, VoiceFilter& right)
{
    Channels out;
    const std::vector<double> slots (kSlotsPerBlock, 0.2);
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
    {
        auto l = makeSignal (Signal::noise, 160, 90u + (unsigned) type);
        auto r = makeSignal (Signal::noise, 160, 190u + (unsigned) type);
        left.process (type, l.data(), (int) l.size(), slots.data(), nullptr);
        right.process (type, r.data(), (int) r.size(), slots.data(), nullptr);
        out.left.insert (out.left.end(), l.begin(), l.end());
        out.right.insert (out.right.end(), r.begin(), r.end());
    }
    return out;
}

struct PairCase
{
    int type;
    double resonance;
    double drive;
    bool resonanceRow;
    Signal signal;
};

std::string describe (const PairCase& c)
{
    return "type " + std::to_string (c.type) + ", resonance " + std::to_string (c.resonance) + ", drive "
           + std::to_string (c.drive) + (c.resonanceRow ? ", resonance row" : "") + ", " + signalName (c.signal);
}

// Every type, with and without drive and a resonance row, at a resonance that
// allows the low-cutoff smoothing and one that does not, on each signal.
std::vector<PairCase> pairCases()
{
    std::vector<PairCase> cases;
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
        for (double drive : { 0.0, 0.7 })
            for (bool row : { false, true })
                for (double resonance : { 0.5, 0.95 })
                    for (Signal s : { Signal::noise, Signal::loud, Signal::zeros, Signal::nonFinite })
                        cases.push_back ({ type, resonance, drive, row, s });
    // full drive and full resonance, where the limits are tightest
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
        cases.push_back ({ type, 1.0, 1.0, false, Signal::loud });
    return cases;
}

TEST (VoiceFilterPair, BothChannelsMatchSingleChannelCallsBitForBit)
{
    constexpr int kLength = 6000;
    const int slots = kLength / VoiceFilter::kControlInterval + kSlotsPerBlock;
    const auto cutoff = makeCutoff (slots, 5);
    const auto row = makeResonanceRow (slots, 6);

    for (const auto& c : pairCases())
    {
        SCOPED_TRACE (describe (c));
        const auto inLeft = makeSignal (c.signal, kLength, 11);
        const auto inRight = makeSignal (c.signal, kLength, 12);

        // expected: the two channels one after the other, as a voice filtered them before
        Parameters expectedParameters (c.resonance, c.drive);
        VoiceFilter singleLeft, singleRight;
        singleLeft.prepare (expectedParameters.values.get());
        singleRight.prepare (expectedParameters.values.get());
        Channels expected { inLeft, inRight };

        Parameters pairParameters (c.resonance, c.drive);
        VoiceFilter pairLeft, pairRight;
        pairLeft.prepare (pairParameters.values.get());
        pairRight.prepare (pairParameters.values.get());
        Channels actual { inLeft, inRight };

        runBlocks (kLength, [&] (int start, int n) {
            // each block starts on a control slot of its own, as in a voice
            const double* slotsAt = cutoff.data() + start / VoiceFilter::kControlInterval;
            const double* rowAt = c.resonanceRow ? row.data() + start / VoiceFilter::kControlInterval : nullptr;
            singleLeft.process (c.type, expected.left.data() + start, n, slotsAt, rowAt);
            singleRight.process (c.type, expected.right.data() + start, n, slotsAt, rowAt);
            VoiceFilter::processPair (pairLeft, pairRight, c.type, actual.left.data() + start, actual.right.data() + start,
                                      n, slotsAt, rowAt);
        });

        // the filter did something to each channel
        ASSERT_NE (expected.left, inLeft);
        ASSERT_NE (expected.right, inRight);
        EXPECT_TRUE (sameBits (actual.left, expected.left)) << "left";
        EXPECT_TRUE (sameBits (actual.right, expected.right)) << "right";

        if (c.signal != Signal::nonFinite) // a NaN stays in the states and would hide a difference
        {
            const auto expectedAfter = continuation (singleLeft, singleRight);
            const auto actualAfter = continuation (pairLeft, pairRight);
            EXPECT_TRUE (sameBits (actualAfter.left, expectedAfter.left)) << "left state";
            EXPECT_TRUE (sameBits (actualAfter.right, expectedAfter.right)) << "right state";
        }
    }
}

// Pairs that cannot share one pass: each channel still gets exactly what its
// own single call gives, read from its own parameters.
TEST (VoiceFilterPair, PairsThatCannotShareAPassBehaveAsSingleCalls)
{
    const std::vector<double> slots (kSlotsPerBlock, 0.3);
    const auto inLeft = makeSignal (Signal::loud, kMaxBlock, 21);
    const auto inRight = makeSignal (Signal::loud, kMaxBlock, 22);

    for (int type : { (int) VoiceFilter::kLadder, (int) VoiceFilter::kBandPass })
    {
        SCOPED_TRACE ("type " + std::to_string (type));

        // filters on different parameter arrays: the right one has drive, the left none
        {
            Parameters a (0.6, 0.0), b (0.6, 0.9);
            VoiceFilter left, right, singleLeft, singleRight;
            left.prepare (a.values.get());
            singleLeft.prepare (a.values.get());
            right.prepare (b.values.get());
            singleRight.prepare (b.values.get());
            Channels actual { inLeft, inRight }, expected { inLeft, inRight };
            VoiceFilter::processPair (left, right, type, actual.left.data(), actual.right.data(), kMaxBlock, slots.data(), nullptr);
            singleLeft.process (type, expected.left.data(), kMaxBlock, slots.data(), nullptr);
            singleRight.process (type, expected.right.data(), kMaxBlock, slots.data(), nullptr);
            EXPECT_TRUE (sameBits (actual.left, expected.left)) << "separate parameters, left";
            EXPECT_TRUE (sameBits (actual.right, expected.right)) << "separate parameters, right";
        }

        // one filter named twice: its state runs through both channels in turn
        {
            Parameters p (0.6, 0.5);
            VoiceFilter both, single;
            both.prepare (p.values.get());
            single.prepare (p.values.get());
            Channels actual { inLeft, inRight }, expected { inLeft, inRight };
            VoiceFilter::processPair (both, both, type, actual.left.data(), actual.right.data(), kMaxBlock, slots.data(), nullptr);
            single.process (type, expected.left.data(), kMaxBlock, slots.data(), nullptr);
            single.process (type, expected.right.data(), kMaxBlock, slots.data(), nullptr);
            EXPECT_TRUE (sameBits (actual.left, expected.left)) << "one filter, left";
            EXPECT_TRUE (sameBits (actual.right, expected.right)) << "one filter, right";
        }

        // one buffer named twice: filtered by the left filter, then by the right one
        {
            Parameters p (0.6, 0.5);
            VoiceFilter left, right, singleLeft, singleRight;
            left.prepare (p.values.get());
            right.prepare (p.values.get());
            singleLeft.prepare (p.values.get());
            singleRight.prepare (p.values.get());
            auto actual = inLeft, expected = inLeft;
            VoiceFilter::processPair (left, right, type, actual.data(), actual.data(), kMaxBlock, slots.data(), nullptr);
            singleLeft.process (type, expected.data(), kMaxBlock, slots.data(), nullptr);
            singleRight.process (type, expected.data(), kMaxBlock, slots.data(), nullptr);
            EXPECT_TRUE (sameBits (actual, expected)) << "one buffer";
        }
    }
}

TEST (VoiceFilterPair, CodesOutsideTheTableAndEmptyBlocksLeaveBothChannelsAlone)
{
    Parameters p (0.9, 0.5);
    VoiceFilter left, right;
    left.prepare (p.values.get());
    right.prepare (p.values.get());
    const std::vector<double> slots (kSlotsPerBlock, 0.2);
    const auto inLeft = makeSignal (Signal::loud, 256, 31);
    const auto inRight = makeSignal (Signal::loud, 256, 32);
    for (int type : { -1, 6, 100 })
    {
        auto l = inLeft, r = inRight;
        VoiceFilter::processPair (left, right, type, l.data(), r.data(), 256, slots.data(), nullptr);
        EXPECT_TRUE (sameBits (l, inLeft)) << type;
        EXPECT_TRUE (sameBits (r, inRight)) << type;
    }
    auto l = inLeft, r = inRight;
    VoiceFilter::processPair (left, right, VoiceFilter::kLadder, l.data(), r.data(), 0, slots.data(), nullptr);
    EXPECT_TRUE (sameBits (l, inLeft));
    EXPECT_TRUE (sameBits (r, inRight));

    // a filter never prepared has no parameters to read and leaves its channel alone
    VoiceFilter unprepared;
    VoiceFilter::processPair (unprepared, right, VoiceFilter::kLadder, l.data(), r.data(), 256, slots.data(), nullptr);
    EXPECT_TRUE (sameBits (l, inLeft));
    EXPECT_FALSE (sameBits (r, inRight));
}
} // namespace
