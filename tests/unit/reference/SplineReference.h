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
struct ReferenceGroup
{
    int axis = 0; // 0 off, 1 horizontal, 2 vertical
    double depth = 0.0, speed = 0.0;
    int wave = 0, mode = 0;
};

struct ReferencePoint
{
    double x = 0, y = 0, c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    int kind = 10;
    ReferenceGroup group[3];
};

// What moves the points besides their own phases: the two LFO blocks (one
// value per sample), the amplitude envelope (one per 8 samples) and the
// filter envelope (one per 16), the captured table, samples per beat and rate.
struct ReferenceModulationInputs
{
    const double* lfo1 = nullptr;
    const double* lfo2 = nullptr;
    const double* ampEnvelope = nullptr;
    const double* filterEnvelope = nullptr;
    const double* captured = nullptr;
    double samplesPerBeat = 22050.0, sampleRate = 44100.0;
};

class SplineReference
{
public:
    explicit SplineReference (std::vector<ReferencePoint> p) : master (p), points (std::move (p)) {}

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
        process (total, result.data(), baseIncrement, b, a, {});
        return result;
    }

    // One block of the plain path, adding into out.
    void process (int n, double* out, double baseIncrement, int b, double a, const ReferenceModulationInputs& in)
    {
        const double c = (float) (1.0 - std::exp (-3.14159265358979323846 / b));
        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < b; ++k)
            {
                if (position >= (int) cycle.size())
                {
                    const double L = 4096.0 / baseIncrement * b;
                    int length = (int) L;
                    carry += L - length;
                    const int whole = (int) carry;
                    length += whole;
                    carry -= whole;
                    modulate (length, i, b, in);
                    bool stopped = false;
                    const int drawn = drawCycle (length, cycle, stopped);
                    if (! stopped && drawn < length)
                        carry += length - drawn;
                    position = 0;
                    cycles.push_back (cycle);
                }
                smoothed += c * (cycle[(std::size_t) position] - smoothed);
                sum += smoothed;
                ++position;
            }
            out[i] += sum * a / b - a / 2.0;
        }
    }

    const std::vector<ReferencePoint>& workingPoints() const { return points; }

    std::vector<std::vector<double>> cycles;

private:
    const std::vector<ReferencePoint> master;
    std::vector<ReferencePoint> points;
    std::vector<double> cycle;
    int position = 0;
    double carry = 0.0, smoothed = 0.0;
    double phase[16][3] {};

    // Point modulation before a cycle of N samples that starts at block sample s.
    void modulate (int N, int s, int b, const ReferenceModulationInputs& in)
    {
        for (int k = 0; k < (int) points.size(); ++k)
        {
            const int kind = master[(size_t) k].kind;
            if (kind != 0 && kind != 1 && kind != 2 && kind != 3)
                break;
            const int groupsInUse = kind == 1 ? 1 : (kind == 2 ? 2 : (kind == 3 ? 3 : 0));
            for (int g = 0; g < groupsInUse; ++g)
            {
                const auto& group = master[(size_t) k].group[g];
                if (group.axis == 0)
                    continue;
                double& ph = phase[k][g];
                const double v = group.speed, A = group.depth;
                if (group.mode == 0)
                    ph += v != 0.0 ? v : N * 0.00002 * k;
                else if (group.mode == 1)
                    ph += 32.0 * v / b * N / in.samplesPerBeat;
                else if (group.mode == 8)
                    ph += 100.0 * v * v / b * N / in.sampleRate;
                // A step of more than a whole turn keeps only its fraction, so
                // the waves below always see a phase in [0, 1].
                if (ph > 1.0)
                    ph -= std::floor (ph);

                double* coordinate[3][2] = { { &points[(size_t) k].x, &points[(size_t) k].y },
                                             { &points[(size_t) k].c1x, &points[(size_t) k].c1y },
                                             { &points[(size_t) k].c2x, &points[(size_t) k].c2y } };
                const double baseValues[3][2] = { { master[(size_t) k].x, master[(size_t) k].y },
                                                  { master[(size_t) k].c1x, master[(size_t) k].c1y },
                                                  { master[(size_t) k].c2x, master[(size_t) k].c2y } };
                const int axis = group.axis == 1 ? 0 : 1;
                const double B = baseValues[g][axis];
                double value = *coordinate[g][axis];
                switch (group.mode)
                {
                    case 0:
                    case 1:
                    case 8:
                        switch (group.wave)
                        {
                            case 0: value = std::sin (2.0 * 3.14159265358979323846 * ph) * A + B; break;
                            // The triangle is left open by the written rules; it
                            // reads naturally as a triangle between -A and +A around B.
                            case 1: value = (ph < 0.25 ? 4.0 * ph : (ph < 0.75 ? 2.0 - 4.0 * ph : 4.0 * ph - 4.0)) * A + B; break;
                            case 2: value = (2.0 * (1.0 - ph) - 1.0) * A + B; break;
                            case 3: value = (2.0 * ph - 1.0) * A + B; break;
                            case 4: value = ph >= 0.5 ? B - A : B + A; break;
                            case 6: value = in.captured[((int) (4096.0 * ph)) % 4096] * A + B; break;
                            default: break;
                        }
                        break;
                    case 2: value = in.lfo1[s] * A + B; break;
                    case 3: value = in.lfo2[s] * A + B; break;
                    case 4: value = 2.0 * A * (in.ampEnvelope[s / 8] - 0.5) + B; break;
                    case 5: value = 2.0 * A * (in.filterEnvelope[s / 16] - 0.5) + B; break;
                    case 6: value = 2.0 * A * (0.5 - in.ampEnvelope[s / 8]) + B; break;
                    case 7: value = 2.0 * A * (0.5 - in.filterEnvelope[s / 16]) + B; break;
                    default: break;
                }
                *coordinate[g][axis] = value;
                *coordinate[g][1] = std::clamp (*coordinate[g][1], -2.0, 2.0);
            }
        }
    }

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
