// A stereo voice filters its two channels with one processPair call. Whatever
// path that takes, each channel must come out exactly as a single-channel
// process() call on its own filter would leave it: the same sample bits and
// the same state for the blocks that follow.
#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"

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
using namespace solvane;

constexpr int kSlotsPerBlock = 64;
constexpr int kMaxBlock = kSlotsPerBlock * VoiceFilter::kControlInterval;
// Host blocks of odd lengths, so control periods and follower periods straddle blocks.
constexpr int kBlockLengths[] = { 512, 13, 1, 200, 8, 37, 511, 96, 3, 260 };

std::uint64_t bitsOf (double v)
{
    std::uint64_t b = 0;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Sample by sample on the bit patterns: -0 against +0 counts as different. Any
// NaN matches any NaN: which operand's NaN a commutative operation passes on
// (hence its sign and payload) is the compiler's choice even in scalar code.
::testing::AssertionResult sameBits (const std::vector<double>& actual, const std::vector<double>& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples against " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (bitsOf (actual[i]) != bitsOf (expected[i]) && ! (std::isnan (actual[i]) && std::isnan (expected[i])))
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i] << " against " << expected[i];
    return ::testing::AssertionSuccess();
}

enum class Signal
{
    noise,    // moderate noise, the filters' ordinary range
    loud,     // noise up to +-6 with bursts: every drive and state clamp engages
    zeros,    // runs of +0 and -0 between pulses: the signs of zeros must survive the clamps
    nonFinite // loud noise that ends in an infinity and a NaN
};

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::noise: return "noise";
        case Signal::loud: return "loud";
        case Signal::zeros: return "zeros";
        case Signal::nonFinite: return "non-finite";
    }
    return "?";
}

std::vector<double> makeSignal (Signal s, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> x ((std::size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;
        switch (s)
        {
            case Signal::noise: v = 0.4 * u (rng); break;
            case Signal::loud: v = ((i / 300) % 3 == 0 ? 6.0 : 1.5) * u (rng); break;
            case Signal::zeros: v = i % 97 == 0 ? 0.8 * u (rng) : ((i / 5) % 2 == 0 ? -0.0 : 0.0); break;
            case Signal::nonFinite: v = 3.0 * u (rng); break;
        }
        x[(std::size_t) i] = v;
    }
    if (s == Signal::nonFinite)
    {
        x[(std::size_t) length - 40] = std::numeric_limits<double>::infinity();
        x[(std::size_t) length - 20] = std::numeric_limits<double>::quiet_NaN();
    }
    return x;
}

// Cutoff control slots over the whole signal: a sweep from closed to open and
// back, with exact 0 and 1 held for a while and random jumps in between.
std::vector<double> makeCutoff (int slots, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> c ((std::size_t) slots);
    for (int k = 0; k < slots; ++k)
    {
        const double sweep = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * k / 150.0);
        double v = sweep * sweep;
        if (k % 150 < 12)
            v = 0.0;
        else if (k % 150 >= 70 && k % 150 < 82)
            v = 1.0;
        else if (u (rng) < 0.1)
            v = u (rng);
        c[(std::size_t) k] = v;
    }
    return c;
}

// A resonance modulation row: mostly around 1, sometimes far above (a summed row), sometimes 0.
std::vector<double> makeResonanceRow (int slots, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> r ((std::size_t) slots);
    for (auto& v : r)
    {
        const double pick = u (rng);
        v = pick < 0.1 ? 0.0 : (pick < 0.25 ? 4.0 * u (rng) : 0.5 + u (rng));
    }
    return r;
}

struct Parameters
{
    std::unique_ptr<ParameterValue[]> values { new ParameterValue[kNumParameters] };

    Parameters (double resonance, double drive)
    {
        values[param::resonance] = resonance;
        values[param::overdrive] = drive;
    }
};

struct Channels
{
    std::vector<double> left, right;
};

// Runs the signal through in host blocks, the way a voice calls its filters.
template <class Block>
void runBlocks (int length, Block block)
{
    int start = 0;
    for (int b = 0; start < length; ++b)
    {
        const int n = std::min (kBlockLengths[b % (int) std::size (kBlockLengths)], length - start);
        block (start, n);
        start += n;
    }
}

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
