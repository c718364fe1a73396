// Oscillators 1 and 2 have three ways to the same samples: mixing the two
// tables per read, reading a cycle mixed once per block from the cache, and
// running a stack's copies four to a vector register. The first is the
// reference; the other two must give the same bits.
#include "engine/VectorPath.h"
#include "engine/WaveTables.h"
#include "engine/oscillators/ShapeOscillator.h"
#include "engine/oscillators/ShapeTableCache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using solvane::ShapeOscillator;
using solvane::ShapeTableCache;
using solvane::WaveTables;

namespace
{
const WaveTables& tables()
{
    WaveTables::buildShared();
    return WaveTables::shared();
}

enum class Pitch
{
    steady,    // a plain increment with vibrato-like movement
    backwards, // negative pitch factors: the slow wrap path
    leaps,     // increments of several cycles per sample
    notANumber // a NaN part way through the second block
};

struct Case
{
    const char* name;
    double shape;
    bool switchMode;
    double count; // 0 -> one copy, 1 -> ten
    int layers;
    bool rows; // pitch and level modulation rows
    Pitch pitch;
};

struct Render
{
    std::vector<double> left, right;
    std::vector<int> rendered;
    std::vector<double> phases;
};

enum class Path
{
    mixedPerRead,
    cachedPlain,
    cachedLanes
};

Render render (const Case& c, Path path)
{
    const auto& t = tables();
    solvane::vectorPath::setAvx2Allowed (path == Path::cachedLanes);
    auto cache = std::make_unique<ShapeTableCache>();
    ShapeOscillator osc (true);
    if (path != Path::mixedPerRead)
        osc.setTableCache (cache.get());

    std::mt19937 random (7);
    std::uniform_real_distribution<double> phase (0.0, 4096.0);
    for (int L = 0; L < ShapeOscillator::kMaxLayers; ++L)
        for (int k = 0; k < ShapeOscillator::kMaxCopies; ++k)
            osc.phase (L, k) = phase (random);

    Render r;
    const int blocks = 4, n = 301; // an odd length: the last slot is short
    r.left.assign ((size_t) (blocks * n), 0.0);
    r.right.assign ((size_t) (blocks * n), 0.0);
    std::vector<double> pitch ((size_t) n), pitchRow ((size_t) n / 8 + 2), levelRow ((size_t) n / 8 + 2);
    const double base[4] = { 3.7, 5.1, 2.3, 11.9 };
    for (int b = 0; b < blocks; ++b)
    {
        if (path != Path::mixedPerRead)
            cache->beginBlock();
        osc.configure (t, c.shape, 5, c.switchMode, c.count, 0.8, 0.0, 0.2, 44100.0, false);
        for (int i = 0; i < n; ++i)
        {
            const double s = (double) (b * n + i);
            switch (c.pitch)
            {
                case Pitch::steady: pitch[(size_t) i] = 1.0 + 0.01 * std::sin (s * 0.01); break;
                case Pitch::backwards: pitch[(size_t) i] = -1.0 - 0.5 * std::sin (s * 0.02); break;
                case Pitch::leaps: pitch[(size_t) i] = 900.0 + 300.0 * std::sin (s * 0.003); break;
                case Pitch::notANumber:
                    pitch[(size_t) i] = b == 1 && i == 150 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
                    break;
            }
        }
        for (size_t k = 0; k < pitchRow.size(); ++k)
        {
            pitchRow[k] = 1.0 + 0.2 * std::sin ((double) (b * 40 + (int) k) * 0.3);
            levelRow[k] = 0.3 * std::cos ((double) (b * 40 + (int) k) * 0.2);
        }
        r.rendered.push_back (osc.process (n, pitch.data(), base, c.layers, c.rows ? pitchRow.data() : nullptr,
                                           c.rows ? levelRow.data() : nullptr, nullptr, 0.7, r.left.data() + b * n,
                                           r.right.data() + b * n));
    }
    for (int L = 0; L < ShapeOscillator::kMaxLayers; ++L)
        for (int k = 0; k < ShapeOscillator::kMaxCopies; ++k)
            r.phases.push_back (osc.phase (L, k));
    solvane::vectorPath::setAvx2Allowed (true);
    return r;
}

// Bit for bit, so a NaN equals a NaN and 0 differs from -0.
bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

int firstDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (double)) != 0)
            return (int) i;
    return -1;
}
} // namespace

TEST (ShapeTableCache, EveryPathGivesTheSamplesOfMixingPerRead)
{
    // Shapes: 0.2 sine/triangle crossfade, 0.5 triangle/saw, 0.8 saw minus
    // shifted saw (a square), and switch mode at fractions that put the switch
    // point inside an entry and on an entry.
    const Case cases[] = {
        { "crossfade, ten copies, four layers", 0.2, false, 1.0, 4, true, Pitch::steady },
        { "crossfade, two copies, one layer", 0.5, false, 0.12, 1, false, Pitch::steady },
        { "crossfade, five copies, two layers", 0.55, false, 0.5, 2, true, Pitch::steady },
        { "square, nine copies", 0.8, false, 0.9, 4, true, Pitch::steady },
        { "square, one copy", 0.9, false, 0.0, 1, false, Pitch::steady },
        { "switch inside an entry, ten copies", 0.2, true, 1.0, 4, true, Pitch::steady },
        { "switch, six copies, leaps", 0.47, true, 0.6, 2, false, Pitch::leaps },
        { "switch, three copies", 0.9, true, 0.25, 4, true, Pitch::steady },
        { "backwards, seven copies", 0.3, false, 0.7, 4, true, Pitch::backwards },
        { "leaps, ten copies", 0.5, false, 1.0, 4, false, Pitch::leaps },
        { "not a number mid block, ten copies", 0.1, false, 1.0, 4, true, Pitch::notANumber },
        { "not a number mid block, switch", 0.6, true, 0.45, 2, false, Pitch::notANumber },
    };
    for (const auto& c : cases)
    {
        const Render reference = render (c, Path::mixedPerRead);
        for (Path path : { Path::cachedPlain, Path::cachedLanes })
        {
            const std::string where = std::string (c.name) + (path == Path::cachedLanes ? " (vector lanes)" : " (cached, plain)");
            const Render r = render (c, path);
            EXPECT_EQ (r.rendered, reference.rendered) << where;
            EXPECT_TRUE (sameBits (r.left, reference.left)) << where << ": left differs from sample " << firstDifference (r.left, reference.left);
            EXPECT_TRUE (sameBits (r.right, reference.right)) << where << ": right differs from sample " << firstDifference (r.right, reference.right);
            EXPECT_TRUE (sameBits (r.phases, reference.phases)) << where << ": phases differ at " << firstDifference (r.phases, reference.phases);
        }
    }
}

TEST (ShapeTableCache, MixedCyclesHoldTheMixOfTheirTables)
{
    const auto& t = tables();
    const double* A = t.saw[3].data();
    const double* B = t.triangle[3].data();
    ShapeTableCache cache;
    cache.beginBlock();

    const double f = 0.3;
    const double* mixed = cache.find (ShapeTableCache::Blend::crossfade, A, B, f, 100000);
    ASSERT_NE (mixed, nullptr);
    for (int i = 0; i < 4096; i += 37)
        EXPECT_EQ (mixed[i], 0.7 * B[i] + 0.3 * A[i]) << i;

    const double* square = cache.find (ShapeTableCache::Blend::sawMinusSaw, A, A, 1.0, 100000);
    ASSERT_NE (square, nullptr);
    for (int i = 0; i < 4096; i += 41)
        EXPECT_EQ (square[i], A[i] - A[(i + 2048) % 4096]) << i;

    // Switch at 0.25 of the cycle: entry 1024 is the boundary, a before it, b after.
    const double* switching = cache.find (ShapeTableCache::Blend::switchAt, A, B, 0.2501, 100000);
    ASSERT_NE (switching, nullptr);
    EXPECT_EQ (ShapeTableCache::switchBoundary (ShapeTableCache::switchPointFor (0.2501)), 1024);
    EXPECT_EQ (switching[1023], A[1023]);
    EXPECT_EQ (switching[1025], B[1025]);
    EXPECT_EQ (switching[0], A[0]);
    EXPECT_EQ (switching[4095], B[4095]);
}

TEST (ShapeTableCache, BuildsWhatPaysAndNeverReplacesWhatThisBlockReads)
{
    const auto& t = tables();
    ShapeTableCache cache;
    const auto find = [&] (int zone, long work) {
        return cache.find (ShapeTableCache::Blend::crossfade, t.saw[(size_t) zone].data(), t.triangle[(size_t) zone].data(), 0.5, work);
    };

    // A small request is not worth a build in its first block; the same request
    // in the next block is (a shape that holds still); so are many small
    // requests adding up within one block.
    cache.beginBlock();
    EXPECT_EQ (find (0, 512), nullptr);
    cache.beginBlock();
    EXPECT_NE (find (0, 512), nullptr);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (find (1, 512), nullptr) << i;
    EXPECT_NE (find (1, 512), nullptr);
    EXPECT_EQ (cache.builtCount(), 2);

    // One block that asks for more shapes than there are slots: the extra ones
    // are mixed per read, and nothing this block already reads is replaced.
    cache.beginBlock();
    std::array<const double*, 12> first {};
    for (int z = 0; z < 12; ++z)
        first[(size_t) z] = find (z, 100000);
    for (int z = 0; z < 4; ++z)
        EXPECT_NE (cache.find (ShapeTableCache::Blend::sawMinusSaw, t.saw[(size_t) z].data(), t.saw[(size_t) z].data(), 0.5, 100000), nullptr);
    EXPECT_EQ (cache.find (ShapeTableCache::Blend::sawMinusSaw, t.saw[5].data(), t.saw[5].data(), 0.5, 100000), nullptr);
    for (int z = 0; z < 12; ++z)
        EXPECT_EQ (find (z, 1), first[(size_t) z]) << z;

    // The next block may replace the least recently used.
    cache.beginBlock();
    EXPECT_NE (cache.find (ShapeTableCache::Blend::sawMinusSaw, t.saw[5].data(), t.saw[5].data(), 0.5, 100000), nullptr);
}
