#pragma once
// Reference spline oscillator (unmodulated points), typed from the written
// drawing and playing rules: one cycle of int(L) samples (L = 4096 / base
// increment x b / pitch factor, the fraction kept in a carry) is drawn from
// the points segment by segment; a segment gets int((x_i - x_(i-1)) x length)
// samples, at least 1. Linear segments interpolate their ends; quadratic and
// cubic segments walk their Bezier curve in steps of D / 15 and D / 12 of the
// curve parameter (D = 1 / (N + 1)), emitting the curve's level each time the
// horizontal progress has grown by D since the last emitted sample (the
// progress starts at 0.000001), padding a short segment with its last level.
// A cycle drawn short of its length asks the next one to be longer by the
// shortfall. The plain path smooths every cycle sample with
// y += (1 - exp(-pi / b)) (x - y) and writes sum x a / b - a / 2.
#include <algorithm>
#include <cmath>
#include <vector>

namespace solvane::reference
{
struct ReferencePoint
{
    double x = 0, y = 0, c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    int kind = 10;
};

class SplineReference
{
public:
    explicit SplineReference (std::vector<ReferencePoint> p) : points (std::move (p)) {}

    // Draws one cycle of `length` samples into out; returns the samples drawn
    // and whether the cycle ended on a stop (kind 0).
    int drawCycle (int length, std::vector<double>& out, bool& stopped)
    {
        out.clear();
        stopped = false;
        for (std::size_t i = 1; i < points.size(); ++i)
        {
            auto& p = points[i];
            const auto& q = points[i - 1];
            int kind = p.kind;
            if (kind != 0 && kind != 1 && kind != 2 && kind != 3)
                kind = 10;
            if (kind == 10)
                break;
            if (kind == 0)
            {
                stopped = true;
                break;
            }
            const int N = std::max ((int) ((p.x - q.x) * length), 1);
            if (kind == 1)
            {
                for (int j = 0; j < N; ++j)
                    out.push_back ((1.0 - (double) j / N) * q.y + ((double) j / N) * p.y);
                // A drawn line parks its first control point just below its end.
                p.c1x = p.x - 0.01;
                p.c1y = p.y - 0.01;
            }
            else
                walk (q, p, N, kind == 2 ? 15 : 12, kind == 3, out);
        }
        return (int) out.size();
    }

    // The plain path over total output samples for a fixed base increment,
    // oversampling b and pitch factor 1, amplitude a.
    std::vector<double> playPlain (int total, double baseIncrement, int b, double a)
    {
        std::vector<double> result ((std::size_t) total, 0.0);
        const double c = (float) (1.0 - std::exp (-3.14159265358979323846 / b));
        std::vector<double> cycle;
        int cycleLength = 0, position = 0;
        for (int i = 0; i < total; ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < b; ++k)
            {
                if (position >= cycleLength)
                {
                    const double L = 4096.0 / baseIncrement * b;
                    int length = (int) L;
                    carry += L - length;
                    const int whole = (int) carry;
                    length += whole;
                    carry -= whole;
                    bool stopped = false;
                    cycleLength = drawCycle (length, cycle, stopped);
                    if (! stopped && cycleLength < length)
                        carry += length - cycleLength;
                    position = 0;
                    cycles.push_back (cycle);
                }
                smoothed += c * (cycle[(std::size_t) position] - smoothed);
                sum += smoothed;
                ++position;
            }
            result[(std::size_t) i] = sum * a / b - a / 2.0;
        }
        return result;
    }

    std::vector<std::vector<double>> cycles;

private:
    std::vector<ReferencePoint> points;
    double carry = 0.0, smoothed = 0.0;

    static double bezier (double t, double p0, double p1, double p2, double p3, bool cubic)
    {
        const double u = 1.0 - t;
        if (! cubic)
            return u * u * p0 + 2.0 * t * u * p1 + t * t * p2;
        return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
    }

    static void walk (const ReferencePoint& q, const ReferencePoint& p, int N, int stepsPerSample, bool cubic,
                      std::vector<double>& out)
    {
        const double D = 1.0 / (N + 1);
        const double width = p.x - q.x;
        const double P1 = (p.c1x - q.x) / width;
        const double P2 = (p.c2x - p.c1x) / width; // measured from the first control point
        double progress = 0.000001, lastX = 0.0, level = q.y;
        int emitted = 0;
        const int steps = stepsPerSample * (N + 1);
        for (int s = 1; s <= steps && emitted < N; ++s)
        {
            const double t = (double) s / steps;
            const double X = cubic ? bezier (t, 0.0, P1, P2, 1.0, true) : bezier (t, 0.0, P1, 1.0, 0.0, false);
            level = cubic ? bezier (t, q.y, p.c1y, p.c2y, p.y, true) : bezier (t, q.y, p.c1y, p.y, 0.0, false);
            progress += X - lastX;
            lastX = X;
            while (progress >= D && emitted < N)
            {
                out.push_back (level);
                ++emitted;
                progress -= D;
            }
        }
        if (emitted < N)
            out.push_back (level);
    }
};
} // namespace solvane::reference
