#include "engine/WaveTables.h"

#include <gtest/gtest.h>

#include <cmath>

using solvane::WaveTables;

namespace
{
const WaveTables& tables()
{
    WaveTables::buildShared();
    return WaveTables::shared();
}

// The band-limited saw of a zone straight from its definition, at one index.
double sawByDefinition (int zone, int k)
{
    const int H = (int) (17000.0 / (8.175798915643709 * std::pow (1.0594630943592953, (zone * 128) / 12)));
    double sum = 0.0;
    for (int h = 1; h <= H - 1; ++h)
    {
        double w = 1.0;
        if (h == H - 4) w = 0.8;
        if (h == H - 3) w = 0.6;
        if (h == H - 2) w = 0.4;
        if (h == H - 1) w = 0.2;
        sum += w * std::sin (h * 2.0 * M_PI * k / 4096.0) / h;
    }
    return H <= 1 ? 0.0 : -0.636619772367582 * sum;
}
} // namespace

TEST (WaveTables, NoteFrequenciesAreEqualTemperedFromA440)
{
    const auto& t = tables();
    EXPECT_NEAR (t.frequency[69], 440.0, 1e-9);
    EXPECT_NEAR (t.frequency[57], 220.0, 1e-9);
    EXPECT_NEAR (t.frequency[0], 8.175798915643709, 1e-12);
    for (int i = 1; i < 128; ++i)
        EXPECT_NEAR (t.frequency[(size_t) i] / t.frequency[(size_t) i - 1], std::pow (2.0, 1.0 / 12.0), 1e-12);
}

TEST (WaveTables, ZonesAndHarmonicCounts)
{
    struct Case
    {
        int zone, note, harmonics;
    };
    // H = trunc(17000 / f((z * 128) / 12))
    const Case cases[] = { { 0, 0, 2079 }, { 5, 53, 97 }, { 9, 96, 8 }, { 10, 106, 4 }, { 11, 117, 2 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (WaveTables::zoneNote (c.zone), c.note);
        EXPECT_EQ (WaveTables::harmonicsForZone (c.zone), c.harmonics) << "zone " << c.zone;
    }
    EXPECT_EQ (WaveTables::zoneForNote (0), 0);
    EXPECT_EQ (WaveTables::zoneForNote (127), 11);
    EXPECT_EQ (WaveTables::zoneForNote (64), 6);
    EXPECT_EQ (WaveTables::zoneForNote (-5), 0);
}

TEST (WaveTables, SawZonesMatchTheirHarmonicSums)
{
    const auto& t = tables();
    for (int zone : { 0, 3, 7, 10, 11 })
        for (int k : { 0, 1, 100, 1024, 2047, 2048, 3000, 4095 })
            EXPECT_NEAR (t.saw[(size_t) zone][(size_t) k], sawByDefinition (zone, k), 1e-9) << "zone " << zone << " k " << k;
}

TEST (WaveTables, Zone11HoldsAFifthStrengthFundamentalOnly)
{
    const auto& saw = tables().saw[11];
    for (int k = 0; k < 4096; k += 7)
        EXPECT_NEAR (saw[(size_t) k], -0.636619772367582 * 0.2 * std::sin (2.0 * M_PI * k / 4096.0), 1e-12);
}

TEST (WaveTables, SawRisesFromMinusOneToOne)
{
    const auto& saw = tables().saw[0];
    // Just after the start and just before the end of the cycle the rich saw is near -1 and +1.
    EXPECT_LT (saw[40], -0.9);
    EXPECT_GT (saw[4096 - 40], 0.9);
    EXPECT_NEAR (saw[2048], 0.0, 1e-9);
    EXPECT_LT (saw[1024], saw[3072]);
}

TEST (WaveTables, SquaresAreSawMinusShiftedSaw)
{
    const auto& t = tables();
    for (int z = 0; z < 12; ++z)
        for (int k = 0; k < 4096; k += 13)
            EXPECT_DOUBLE_EQ (t.square[(size_t) z][(size_t) k], t.saw[(size_t) z][(size_t) k] - t.saw[(size_t) z][(size_t) ((k + 2048) % 4096)]);
}

TEST (WaveTables, TrianglesAreTheSameUnfilteredShapeInEveryZone)
{
    const auto& t = tables();
    struct Case
    {
        int k;
        double value;
    };
    const Case cases[] = { { 0, 0.0 }, { 512, 0.5 }, { 1023, 1023.0 / 1024.0 }, { 1024, 1.0 }, { 2048, 0.0 }, { 3071, -1.0 + 4.0 / 4096.0 }, { 3072, -1.0 }, { 3584, -0.5 } };
    for (int z = 0; z < 12; ++z)
        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ (t.triangle[(size_t) z][(size_t) c.k], c.value) << "zone " << z << " k " << c.k;
}

TEST (WaveTables, SineIsOneCycle)
{
    const auto& s = tables().sine;
    EXPECT_DOUBLE_EQ (s[0], 0.0);
    EXPECT_NEAR (s[1024], 1.0, 1e-15);
    EXPECT_NEAR (s[3072], -1.0, 1e-15);
}
