#pragma once
// Reference voice filter, typed from the written filter formulas and nothing
// else: the two-pole feedback low-pass with its low-cutoff smoothing, the
// state-variable high-pass and band-pass (with the band-pass's input smoothers
// and driven band shaper), the four- and eight-stage averaging ladders run
// twice per sample with their peak follower, and the zero-delay-feedback
// ladder with the rational tanh approximation. Every number is written here
// as it reads in the formulas; nothing is shared with the engine.
#include <algorithm>
#include <array>
#include <cmath>

namespace solvane::reference
{
class FilterReference
{
public:
    // resonance = parameter 2, drive = parameter 85 (od).
    FilterReference (double resonanceParameter, double drive) : p2 (resonanceParameter), od (drive) {}

    // One block: cutoff holds one control value per 8 samples, resonanceRow
    // the resonance modulation row (one per 8 samples) or nullptr.
    void process (int type, double* x, int n, const double* cutoff, const double* resonanceRow)
    {
        for (int i = 0; i < n; ++i)
        {
            if (i % 8 == 0)
                controlUpdate (type, cutoff[i / 8], resonanceRow != nullptr ? resonanceRow + i / 8 : nullptr);
            x[i] = sample (type, x[i]);
        }
    }

private:
    const double p2, od;
    // per-control-period values
    double f = 0.0, r = 0.0, F = 0.0, q = 0.0, c = 0.0, K = 0.0, g = 0.0, k = 0.0, G = 1.0;
    bool smoothing = false;
    // two-pole
    double b0 = 0.0, b1 = 0.0, z0 = 0.0, z1 = 0.0;
    // state-variable
    double low = 0.0, high = 0.0, band = 0.0, s1 = 0.0, s2 = 0.0, xPrev = 0.0, s1Prev = 0.0;
    // peak follower
    double peak = 0.0, E = 0.0, D = 0.0;
    int counter = 0;
    // ladders: y[1..9] and the previous input of each stage
    std::array<double, 10> y {}, in {};
    // zero-delay-feedback ladder
    double zs[5] {}, xp = 0.0;

    static double clampTo (double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

    void controlUpdate (int type, double control, const double* row)
    {
        f = control;
        r = row != nullptr ? clampTo (p2 * *row, 0.0, 1.0) : p2;
        smoothing = p2 < 0.8;
        switch (type)
        {
            case 2:
                F = 2.0 * std::sin (std::min (f, 0.995) * 0.25 * 1.570796);
                q = 1.0 - 0.95 * r;
                if (od > 0.0)
                    q *= 1.0 + od;
                break;
            case 4:
            {
                F = 2.0 * std::sin (std::min (f, 0.995) * 0.25 * 1.570796);
                q = 2.0 - 1.95 * r;
                if (od > 0.0)
                {
                    const double L3 = 1.0 - 0.75 * std::sqrt (od);
                    if (peak <= L3 / 2.0)
                    {
                        --counter;
                        if (counter < 1)
                        {
                            counter = 0;
                            E *= 0.99;
                        }
                    }
                    else
                    {
                        counter = 16;
                        E = 0.8 * E + 0.2 * 2.5 * od;
                    }
                    peak = 0.0;
                }
                break;
            }
            case 1:
            case 3:
            {
                const bool four = type == 1;
                c = (four ? 0.7 : 0.85) * f;
                K = four ? 1.5 * (1.0 - c) + 1.7 : 0.35 * (1.0 - c) + 1.4;
                c = clampTo (c, 0.002, 0.995);
                if (od > 0.0)
                {
                    const double lim = 0.3 - 0.2 * od;
                    if (peak <= E)
                    {
                        --counter;
                        if (counter < 0)
                        {
                            counter = 0;
                            E *= 0.99;
                            D = std::max (D - 0.01, 0.0);
                        }
                    }
                    else
                    {
                        E = std::min (peak, lim);
                        counter = 16;
                        D = std::min (D + 0.01, od / 3.0);
                    }
                    peak = 0.0;
                }
                break;
            }
            case 5:
                g = std::tan (f * 3.14159265358979323846 / 2.0);
                // Under resonance modulation the feedback takes the modulated
                // resonance every other type uses, clamp(parameter 2 x row, 0, 1),
                // rather than a second, unclamped product: one meaning of
                // "modulated resonance" for all six types. The output gain
                // follows the row value itself.
                k = 0.85 * 4.444444444444445 * r;
                G = row != nullptr ? 2.0 * *row + 1.0 : 2.0 * p2 + 1.0;
                break;
            default: break;
        }
    }

    // The low-cutoff smoothing of the two-pole filter, also used by the four-stage ladder.
    double smooth (double out, double coefficient)
    {
        if (coefficient < 0.25 && smoothing)
        {
            const double a = 2.0 * coefficient;
            z1 = (out + z0) * a / 2.0 + (1.0 - a) * z1;
            z0 = out;
            const double w = 1.0 - 4.0 * coefficient;
            out = (1.0 - w) * out + w * z1;
        }
        return out;
    }

    double sample (int type, double x)
    {
        switch (type)
        {
            case 0: return twoPole (x);
            case 1: return ladder (x, 4, true);
            case 2: return highPass (x);
            case 3: return ladder (x, 8, false);
            case 4: return bandPass (x);
            case 5: return zeroDelay (x);
            default: return x;
        }
    }

    double twoPole (double x)
    {
        const double gg = clampTo (std::min (f, 0.995), 0.01, 1.0);
        const double rr = clampTo (r, 0.0, 0.95);
        const double fb = rr / (1.0 - gg) + rr;
        if (od <= 0.0)
        {
            b0 = clampTo (b0 + gg * ((x - b0) + fb * (b0 - b1)), -1.0, 1.0);
            b1 = clampTo (b1 + gg * (b0 - b1), -1.0, 1.0);
        }
        else
        {
            const double L = 0.5 - 0.35 * od;
            const double d = clampTo (b0 - b1, -L, L);
            b0 = clampTo (b0 + gg * ((x - b0) + d * fb * (1.0 + 0.05 * od)), -2.0 * L, 2.0 * L);
            b1 = clampTo (b1 + gg * (b0 - b1), -2.0 * L, 2.0 * L);
        }
        return smooth (b1, gg);
    }

    double highPass (double x)
    {
        low = low + F * band;
        if (od > 0.0)
        {
            const double L2 = 0.8 - 0.7 * od;
            high = x - low - clampTo (q * band, -L2, L2);
            band = clampTo (F * high + band, -L2, L2);
        }
        else
        {
            high = x - low - q * band;
            band = F * high + band;
        }
        return high;
    }

    double bandPass (double x)
    {
        if (od > 0.0)
            peak = std::max (peak, std::fabs (x));
        low = low + F * band;
        high = x - low - q * band;
        band = F * high + band;
        const double a1 = std::min ((2.0 - r) * F, 1.0);
        const double s1New = (x + xPrev) * a1 / 2.0 + (1.0 - a1) * s1;
        xPrev = x;
        const double a2 = std::max (r * F, 0.0);
        s2 = (s1New + s1) * a2 / 2.0 + (1.0 - a2) * s2;
        s1 = s1New;
        if (od > 0.0)
        {
            const double L3 = 1.0 - 0.75 * std::sqrt (od);
            const double t = ((E + 2.5) * od + 0.5) * band;
            band = clampTo ((t / (std::fabs (t) + 1.0)) / (2.5 * od + 0.5), -L3, L3);
        }
        return ((s1 - s2) + band) / (r + 0.5);
    }

    double onePole (int stage, double input, double coefficient)
    {
        y[(size_t) stage] = (input + in[(size_t) stage]) * coefficient / 2.0 + (1.0 - coefficient) * y[(size_t) stage];
        in[(size_t) stage] = input;
        return y[(size_t) stage];
    }

    double ladder (double x, int stages, bool smoothed)
    {
        if (od > 0.0)
            peak = std::max (peak, std::fabs (x));
        double sum = 0.0;
        for (int pass = 0; pass < 2; ++pass)
        {
            double s = y[(size_t) stages];
            if (od > 0.0)
                s = clampTo (s, -E, E);
            double u = x - K * r * s;
            if (od > 0.0)
            {
                const double t = 6.0 * od * D * u;
                u = u + t / (std::fabs (t) + 1.0);
            }
            double v = u;
            for (int st = 1; st <= stages; ++st)
                v = onePole (st, v, c);
            const double extra = onePole (stages + 1, v, 0.95 * c);
            double out = v + 2.0 * r * extra;
            if (smoothed)
                out = smooth (out, c);
            sum += out;
        }
        return sum / 2.0;
    }

    static double T (double v)
    {
        const double v2 = v * v;
        return ((v2 + 105.0) * v2 + 945.0) / ((15.0 * v2 + 420.0) * v2 + 945.0);
    }

    double zeroDelay (double x)
    {
        const double u = (x + xp) / 2.0 - k * zs[4];
        xp = x;
        const double t0 = T (u), t1 = T (zs[1]), t2 = T (zs[2]), t3 = T (zs[3]), t4 = T (zs[4]);
        const double bb1 = 1.0 / (1.0 + g * t1), bb2 = 1.0 / (1.0 + g * t2), bb3 = 1.0 / (1.0 + g * t3),
                     bb4 = 1.0 / (1.0 + g * t4);
        const double G3 = g * t3 * bb4;
        const double G2 = g * t2 * bb3 * G3;
        const double G1 = g * t1 * bb2 * G2;
        const double G0 = g * t0 * bb1 * G1;
        const double out = (G3 * bb3 * zs[3] + bb4 * zs[4] + G2 * bb2 * zs[2] + G1 * bb1 * zs[1] + G0 * x) / (1.0 + k * G0);
        const double m0 = (x - k * out) * t0;
        const double m1 = (g * m0 + zs[1]) * bb1 * t1;
        const double m2 = (g * m1 + zs[2]) * bb2 * t2;
        const double m3 = (g * m2 + zs[3]) * bb3 * t3;
        zs[1] += 2.0 * g * (m0 - m1);
        zs[2] += 2.0 * g * (m1 - m2);
        zs[3] += 2.0 * g * (m2 - m3);
        zs[4] += 2.0 * g * (m3 - out * t4);
        return clampTo (out, -1.0, 1.0) * G;
    }
};

// Reference "filter effect": the sample-rate reducer after the filter. Modes
// 0 and 1 hold the taken sample (crossfading below an amount of 0.2), modes 2
// and 3 draw straight lines between the taken samples, one hold period late.
class DecimatorReference
{
public:
    // amount = parameter 0 (A), mode = decoded parameter 49.
    void process (int mode, double amount, double* x, int n, const double* cutoff, const double* amountRow)
    {
        const double c0 = cutoff[0], c1 = cutoff[(n - 1) / 8];
        if (mode == 0 || mode == 1)
        {
            double A = amount;
            for (int i = 0; i < n; ++i)
            {
                if (amountRow != nullptr && i % 8 == 0)
                    A = std::clamp (amount * amountRow[i / 8], 0.0, 1.0);
                const double p = (c0 + ((double) i / n) * (c1 - c0)) / (5.0 * A + 0.01);
                phase += p;
                if (phase > 1.0)
                {
                    held = x[i];
                    phase = mode == 0 ? 0.0 : carried (phase);
                }
                x[i] = A >= 0.2 ? held : (1.0 - 5.0 * A) * x[i] + 5.0 * A * held;
            }
        }
        else if (mode == 2 || mode == 3)
        {
            const double p = c0 / (5.0 * amount + 0.01);
            for (int i = 0; i < n; ++i)
            {
                ++counter;
                phase += p;
                if (phase <= 1.0)
                {
                    // The line stops at its target: when the rate falls (at cutoff
                    // 0 there is no take at all) the plain "move by the slope"
                    // would run past it without bound.
                    output += slope;
                    if (slope > 0.0 ? output > target : output < target)
                        output = target;
                }
                else
                {
                    output = target;
                    target = x[i];
                    slope = (target - output) / (double) (counter + 1);
                    counter = 0;
                    phase = mode == 2 ? 0.0 : carried (phase);
                }
                x[i] = output;
            }
        }
    }

private:
    // A take subtracts 1 and keeps the overshoot, capped at 1: with a step above
    // 1 every sample is taken anyway, and the plain subtraction would let the
    // phase wind up during such a stretch and keep the rate at full long after
    // the cutoff fell.
    static double carried (double ph) { return std::min (ph - 1.0, 1.0); }

    double phase = 1.1, held = 0.0, output = 0.0, target = 0.0, slope = 0.0;
    long counter = 0;
};
} // namespace solvane::reference
