#pragma once
// Reference master saturator for one channel, typed from the written
// formulas: drive D = 20 q squared (single precision) with the normaliser N,
// the soft clipper C(u) built from two folds of a = clamp(u, -4, 4) / 4, and
// the six characters: tanh and soft-clip classics, the two tube models with
// their envelopes, the compressor with its single-precision limiter and the
// "VaruZ Tube" with its level-dependent envelope and soft limits.
#include <algorithm>
#include <cmath>

namespace solvane::reference
{
class SaturatorReference
{
public:
    void process (float* x, int n, double q, int type)
    {
        const float D = (float) (20.0 * q * q);
        if (! ((double) D > 0.01))
            return;
        const double d = D;
        const double N = d <= 1.0 ? d : 1.0 + std::sqrt (d - 1.0);
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            double y = in;
            switch (type)
            {
                case 0: y = std::tanh (d * in) / N; break;
                case 1: y = C (d * in) / N; break;
                case 2: y = tube1 (in, q, d); break;
                case 3: y = tube2 (in, q, d); break;
                case 4: y = compressor (in, q); break;
                case 5: y = varuz (in, q); break;
                default: break;
            }
            x[i] = (float) y;
        }
        if (type == 4 && q >= 0.001)
            limiter (x, n, q);
    }

    static double C (double u)
    {
        const double a = std::clamp (u, -4.0, 4.0) / 4.0;
        const double b = a * (std::fabs (a) - 2.0);
        return b * (std::fabs (b) - 2.0);
    }

private:
    double env = 0.0, prevScaled = 0.0, prevOut = 0.0, tubeGain = 1.0;
    double S = 1.0, G = 1.0;
    float H = 1.0f, G2 = 1.0f;

    double tube1 (double x, double q, double D)
    {
        const double s = x * (1.0 + D / 16.0);
        const double m = std::fabs (s);
        double e = 0.1 * q * q;
        if (! (prevScaled < m))
            e *= 0.2;
        env = std::clamp (m * e + (1.0 - e) * env, 0.0, 0.99);
        prevScaled = s;
        return (1.0 - env) * s;
    }

    double tube2 (double x, double q, double D)
    {
        const double a = 1.0 + D / 4.0;
        const double e = 0.2 * q;
        env = std::tanh (std::fabs (a * prevOut)) * e + (0.9 - e) * env;
        const double l = 1.0 - q * env;
        double o = x + C (a * x * l);
        o = o + q * C (2.0 * o * l);
        prevOut = o;
        if (std::fabs (o) > 0.5)
            tubeGain -= 0.003;
        tubeGain = std::clamp (tubeGain + 0.001, 0.5, 1.0);
        return tubeGain * o;
    }

    double compressor (double x, double q)
    {
        const double b1 = 0.9998 - 0.001 * q * q, c1 = 0.998 - 0.09 * q * q;
        const double f = 1.0 + 0.6 * q, g = 0.8 * std::sqrt (q) + 0.2, h = 1.0 - g;
        const double s = f * x;
        const double l = std::fabs (s) + 0.0001;
        const double T = std::clamp (0.7 * g / l + h, 0.0, 1.0);
        if (l > 0.7 && T <= G)
        {
            S = c1 * S + (1.0 - c1) * T;
            G = (1.0 - c1) * S + c1 * G;
        }
        else
        {
            S = b1 * S + (1.0 - b1) * T;
            G = (1.0 - b1) * S + b1 * G;
        }
        return G * s;
    }

    void limiter (float* y, int n, double q)
    {
        const float B = 0.8f * (float) q * (float) q + 0.2f;
        const float w = 1.0f - 0.9995f;
        for (int i = 0; i < n; ++i)
        {
            const float e = std::fabs (y[i]) + 0.0001f;
            const float T2 = std::clamp (B / e + 1.0f - B, 0.0f, 1.0f);
            if (e > 1.0f && T2 <= G2)
            {
                H = T2;
                G2 = T2;
            }
            else
            {
                H = w * T2 + 0.9995f * H;
                G2 = 0.9995f * G2 + w * H;
            }
            y[i] = G2 * y[i];
        }
    }

    double varuz (double x, double q)
    {
        const double k = (double) (1.0f - std::exp (-0.028495172f));
        const double x1 = (1.0 + 0.6 * q) * (1.0 - env) * x;
        const double c = std::fabs (x1);
        const double thr = 0.9 - 0.5 * q;
        if (c > thr)
            env = env + k * (c - thr) * (1.0 - env) * (1.0 - env);
        else
            env = env - k * (thr - c) * (0.6 * q + env);
        double x2 = (1.0 + 0.2 * q * q) * x1;
        const double E = 0.9 - 0.2 * q;
        if (x2 > E)
            x2 = E + (x2 - E) / (std::fabs (x2 - E) + 1.0);
        else if (x2 < -E)
            x2 = -E + (x2 + E) / (std::fabs (x2 + E) + 1.0);
        return (1.0 - 0.1 * q) * x2;
    }
};

// Reference three-band "warm eq": two cascaded averaging one-poles split off
// the low band (0.02 / 0.96), two more split the rest into mid (0.05 / 0.9)
// and high; a cut scales a band by 2v, a boost adds the band plus 0.6 P(s)
// with s = 12 (v - 0.5) b clamped and P(s) = 2s - s^2 (mirrored below 0),
// after bending the boost level to 0.5 + 0.5 (2 (v - 0.5))^2.
class WarmEqReference
{
public:
    void process (float* x, int n, double low, double mid, double high)
    {
        if (low == 0.5 && mid == 0.5 && high == 0.5)
            return;
        const double v[3] = { bend (low), bend (mid), bend (high) };
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double nl1 = 0.02 * (in + xPrev) + 0.96 * l1;
            const double nl2 = 0.02 * (nl1 + l1) + 0.96 * l2;
            xPrev = in;
            l1 = nl1;
            l2 = nl2;
            const double r = in - l2;
            const double nm1 = 0.05 * (r + rPrev) + 0.9 * m1;
            const double nm2 = 0.05 * (nm1 + m1) + 0.9 * m2;
            rPrev = r;
            m1 = nm1;
            m2 = nm2;
            const double bands[3] = { l2, m2, r - m2 };
            double sum = 0.0;
            for (int b = 0; b < 3; ++b)
            {
                if (v[b] <= 0.5)
                    sum += 2.0 * v[b] * bands[b];
                else
                {
                    const double s = std::clamp (12.0 * (v[b] - 0.5) * bands[b], -1.0, 1.0);
                    const double P = s >= 0.0 ? 2.0 * s - s * s : s * s + 2.0 * s;
                    sum += bands[b] + 0.6 * P;
                }
            }
            x[i] = (float) sum;
        }
    }

private:
    double xPrev = 0.0, l1 = 0.0, l2 = 0.0, rPrev = 0.0, m1 = 0.0, m2 = 0.0;
    static double bend (double v)
    {
        const double t = 2.0 * (v - 0.5);
        return v > 0.5 ? 0.5 + 0.5 * t * t : v;
    }
};
} // namespace solvane::reference
