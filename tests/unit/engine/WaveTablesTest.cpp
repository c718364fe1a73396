/*
 * Checks the engine's wave tables: the equal-tempered note frequencies, the mapping from zone to
 * note and harmonic count, and the sine, saw, square and triangle tables. Saws are compared
 * against a direct sum of sines to within 1e-9. They are also compared bit for bit against a loop
 * that adds harmonics in a fixed order from the engine's own sine table. Squares are checked as
 * differences of saws, and triangles as one fixed shape in every zone.
 */
#include "engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using solvane::WaveTables;

namespace
{
const WaveTables& tables()
{
    // Every test reads the tables through here, so they are built before any test reads them,
    // whatever order the tests run in.
    WaveTables::buildShared();
    return WaveTables::shared();
}

// The band-limited saw of a zone straight from its definition, at one index.
double sawByDefinition (int zone, int k)
{
    // Zone z starts at note (z * 128) / 12 in integer division, so zone 5 is note 53 (about 174.6
    // Hz) and H = trunc(17000 / 174.6) = 97; harmonics 1 to H - 1 are summed.
    const int H = (int) (17000.0 / (8.175798915643709 * std::pow (1.0594630943592953, (zone * 128) / 12)));
    double sum = 0.0;
    for (int h = 1; h <= H - 1; ++h)
    {
        double w = 1.0;
        // The last four harmonics fade to 0.8, 0.6, 0.4 and 0.2; when H is small the fade reaches
        // harmonic 1, as in zone 11, where H = 2 leaves only the fundamental, at 0.2.
        if (h == H - 4) w = 0.8;
        if (h == H - 3) w = 0.6;
        if (h == H - 2) w = 0.4;
        if (h == H - 1) w = 0.2;
        sum += w * std::sin (h * 2.0 * M_PI * k / 4096.0) / h;
    }
    // -0.6366... is -2/π, which scales the series so the saw runs from about -1 to +1; H <= 1
    // gives silence.
    return H <= 1 ? 0.0 : -0.636619772367582 * sum;
}

// The saw tables as the plain loop adds them up: one harmonic at a time over
// the whole table, in the order of h, from the given sine table. The
// engine's build must give the same bits, however it arranges the work.
std::array<WaveTables::Table, WaveTables::kZones> sawsHarmonicByHarmonic (const WaveTables::Table& sine)
{
    constexpr int N = WaveTables::kLength;
    const double taper[4] = { 0.8, 0.6, 0.4, 0.2 };
    std::array<WaveTables::Table, WaveTables::kZones> saws {};
    for (int z = 0; z < WaveTables::kZones; ++z)
    {
        const int H = WaveTables::harmonicsForZone (z);
        auto& table = saws[(size_t) z];
        table.fill (0.0);
        if (H <= 1)
            continue;
        for (int h = 1; h <= H - 1; ++h)
        {
            // taper[h - (H - 4)] maps harmonics H - 4 .. H - 1 to indices 0 .. 3, matching the
            // weights in sawByDefinition.
            const double gain = (h <= H - 5 ? 1.0 : taper[h - (H - 4)]) / h;
            for (int k = 0; k < N; ++k)
                table[(size_t) k] += gain * sine[(size_t) ((h * k) % N)];
        }
        // Scaling once after the whole sum, rather than per harmonic, is part of the operation
        // order whose rounding the engine must reproduce.
        for (auto& v : table)
            v *= -0.636619772367582;
    }
    return saws;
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
    // Note 64 is exactly zone 6's start note (6 * 128 / 12); the negative note -5 is expected to
    // land in zone 0.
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

TEST (WaveTables, SawsHaveTheBitsOfAddingHarmonicByHarmonic)
{
    const auto built = WaveTables::create();
    const auto expected = sawsHarmonicByHarmonic (built->sine);
    for (int z = 0; z < WaveTables::kZones; ++z)
    {
        const auto& a = built->saw[(size_t) z];
        const auto& b = expected[(size_t) z];
        int first = -1;
        // first stays -1 when no entry differs; memcmp compares raw bits, so even a last-place
        // rounding difference is reported.
        for (int k = 0; k < WaveTables::kLength && first < 0; ++k)
            if (std::memcmp (&a[(size_t) k], &b[(size_t) k], sizeof (double)) != 0)
                first = k;
        EXPECT_EQ (first, -1) << "zone " << z << " differs from entry " << first;
        // The shared tables are built the same way.
        EXPECT_EQ (std::memcmp (a.data(), tables().saw[(size_t) z].data(), sizeof (WaveTables::Table)), 0) << "zone " << z;
    }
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
    // The series sums to (x - π)/π inside the cycle, so entry 40 is near -1 + 80/4096 and entry
    // 4056 is near +1.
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
    // The triangle moves 1/1024 per index: it rises from 0 to 1 over the first quarter, falls to
    // -1 at entry 3072, then climbs back toward 0; entry 3071 is one step above -1.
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
