#pragma once
// Reference master LFO, typed from the written rules: rate 30 x^3 + 0.05 Hz,
// 4096 phase units per cycle, tables read at the integer part of the phase
// (sine sin(2 pi k / 4096); "rev saw" computed as 1 - phase / 2048; saw,
// triangle and square of zone 3, built here from their harmonic-sum and
// piecewise formulas; the captured table), the phase moved by
// (1 + 2 m^2 x modulator) x increment when another LFO modulates it with an
// amount m above 0.005, wrapped into [0, 4096), and set to the offset when a
// sync countdown reaches 0.
#include <cmath>
#include <vector>

namespace solvane::reference
{
struct LfoTables
{
    std::vector<double> sine, saw, triangle, square;

    LfoTables() : sine (4096), saw (4096), triangle (4096), square (4096)
    {
        const double twoPi = 2.0 * 3.14159265358979323846;
        for (int k = 0; k < 4096; ++k)
            sine[(size_t) k] = std::sin (twoPi * k / 4096.0);
        // Zone 3 is built for note (3 x 128) / 12 = 32; 17000 Hz allows H harmonics.
        const double f = 8.175798915643709 * std::pow (1.0594630943592953, 32);
        const int H = (int) (17000.0 / f);
        for (int k = 0; k < 4096; ++k)
        {
            double sum = 0.0;
            for (int h = 1; h <= H - 1; ++h)
            {
                double taper = 1.0;
                if (h == H - 4) taper = 0.8;
                if (h == H - 3) taper = 0.6;
                if (h == H - 2) taper = 0.4;
                if (h == H - 1) taper = 0.2;
                sum += taper * std::sin (h * twoPi * k / 4096.0) / h;
            }
            saw[(size_t) k] = -0.636619772367582 * sum;
            triangle[(size_t) k] = k <= 1023 ? 4.0 * k / 4096.0
                                             : (k <= 3071 ? 1.0 - 4.0 * (k - 1024) / 4096.0 : 4.0 * (k - 3072) / 4096.0 - 1.0);
        }
        for (int k = 0; k < 4096; ++k)
            square[(size_t) k] = saw[(size_t) k] - saw[(size_t) ((k + 2048) % 4096)];
    }
};

class LfoReference
{
public:
    LfoReference (const LfoTables& t, const double* capturedTable) : tables (t), captured (capturedTable) {}

    void setRateFromParameter (double x, double sampleRate)
    {
        x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
        increment = (30.0 * x * x * x + 0.05) * 4096.0 / sampleRate;
    }

    // modulator: the other LFO's block, or nullptr; m its amount.
    void render (int shape, int n, std::vector<double>& out, const double* modulator, double m)
    {
        out.assign ((size_t) n, 0.0);
        for (int i = 0; i < n; ++i)
        {
            const int k = (int) phase;
            switch (shape)
            {
                case 0: out[(size_t) i] = tables.sine[(size_t) k]; break;
                case 1: out[(size_t) i] = 1.0 - phase / 2048.0; break;
                case 2: out[(size_t) i] = tables.saw[(size_t) k]; break;
                case 3: out[(size_t) i] = tables.triangle[(size_t) k]; break;
                case 4: out[(size_t) i] = tables.square[(size_t) k]; break;
                case 5: out[(size_t) i] = captured[k]; break;
                default: break;
            }
            phase += (modulator != nullptr && m > 0.005) ? (1.0 + 2.0 * m * m * modulator[i]) * increment : increment;
            phase = std::fmod (phase, 4096.0);
            if (phase < 0.0)
                phase += 4096.0;
            if (synced)
            {
                --countdown;
                if (countdown == 0)
                    phase = offset;
            }
        }
    }

    double phase = 0.0, increment = 0.0, offset = 0.0;
    int countdown = -1;
    bool synced = false;

private:
    const LfoTables& tables;
    const double* captured;
};
} // namespace solvane::reference
