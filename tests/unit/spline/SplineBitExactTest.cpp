// Oscillator 4 against a plain, one-sample-at-a-time rendering of the same
// rules written here, compared bit for bit. The oscillator draws lines several
// samples per instruction (AVX2 where the processor has it, else SSE2), walks
// its curves in groups of steps and keeps its read state in registers between
// cycle wraps; none of that may change a single output bit. Each case runs
// with the wide instructions on and off.
#include "engine/spline/SplineOscillator.h"

#include "core/ParameterIds.h"
#include "engine/Lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace solvane;

constexpr double kPi = 3.14159265358979323846;

// An LFO whose block the test writes.
struct WrittenLfo : Lfo
{
    void write (const std::vector<double>& v) { std::copy (v.begin(), v.end(), buffer.begin()); }
};

// The rules, one sample at a time. Point modulation covers the two modes the
// cases use: a sine at a speed relative to the note, and LFO 1.
class SimpleSpline
{
public:
    explicit SimpleSpline (const std::array<SplinePoint, kNumSplinePoints>& m) : master (m), work (m) {}

    bool modulated = false;
    int b = 1;
    double increment = 8.0;
    double carry = 0.0, position = 0.0, smoothed = 0.0;
    std::vector<double> cycle;

    void processPlain (int n, double* out, double amplitude, const double* lfo1)
    {
        const double c = (double) (1.0f - std::exp (-(float) kPi / (float) b));
        for (int i = 0; i < n; ++i)
        {
            const double gain = amplitude * (1.0 / b), offset = 0.5 * amplitude;
            double sum = 0.0;
            for (int j = 0; j < b; ++j)
            {
                if ((int) position >= (int) cycle.size())
                {
                    position = 0.0;
                    drawCycle (i, lfo1);
                }
                smoothed += c * (cycle[(std::size_t) position] - smoothed);
                sum += smoothed;
                position += 1.0;
            }
            out[i] += sum * gain - offset;
        }
    }

    // One speed per 8 samples: the product of the two pitch rows, within [0, 16].
    void processExact (int n, double* out, double amplitude, const double* pitch, const double* overall, const double* lfo1)
    {
        const float limit = std::max (4.0f, (float) (2.0 * b));
        double speed = 1.0;
        for (int i = 0; i < n; ++i)
        {
            if (i % 8 == 0)
                speed = std::clamp (pitch[i / 8] * overall[i / 8], 0.0, 16.0);
            const double gain = amplitude * (1.0 / b), offset = 0.5 * amplitude;
            float sum = 0.0f;
            for (int j = 0; j < b; ++j)
            {
                while (position >= (double) cycle.size())
                {
                    position -= (double) cycle.size();
                    drawCycle (i, lfo1);
                }
                sum += (float) cycle[(std::size_t) position];
                position += speed;
            }
            sum = std::clamp (sum, -limit, limit);
            out[i] += (double) sum * gain - offset;
        }
    }

private:
    const std::array<SplinePoint, kNumSplinePoints> master;
    std::array<SplinePoint, kNumSplinePoints> work;
    double phase[kNumSplinePoints][3] {};

    void drawCycle (int blockSample, const double* lfo1)
    {
        const double requested = 4096.0 / increment * b;
        int length = (int) requested;
        carry += requested - length;
        length += (int) carry;
        carry -= (int) carry;
        if (modulated)
            modulate (length, blockSample, lfo1);

        cycle.clear();
        for (int i = 1; i < kNumSplinePoints; ++i)
        {
            const SplinePoint& s = work[(std::size_t) i - 1];
            SplinePoint& p = work[(std::size_t) i];
            if (p.kind < SplinePoint::kKindLinear || p.kind > SplinePoint::kKindCubic)
                break;
            const double span = (p.x - s.x) * length;
            const int count = std::min (std::max ((int) span, 1), 8192 - (int) cycle.size());
            if (count <= 0)
                break;
            if (p.kind == SplinePoint::kKindLinear)
            {
                for (int j = 0; j < count; ++j)
                {
                    const double t = (double) j / count;
                    cycle.push_back ((1.0 - t) * s.y + t * p.y);
                }
                p.c1x = p.x - 0.01;
                p.c1y = p.y - 0.01;
            }
            else
                walk (s, p, count, p.kind == SplinePoint::kKindCubic);
        }
        if ((int) cycle.size() < length)
            carry += length - (int) cycle.size();
    }

    // Steps of 1 / (12 or 15) sample widths along the curve parameter; a sample
    // at each step whose horizontal progress passes the next sample boundary.
    void walk (const SplinePoint& s, const SplinePoint& p, int count, bool cubic)
    {
        const double w = p.x - s.x;
        const double r1 = w != 0.0 ? (p.c1x - s.x) / w : 0.0;
        const double r2 = w != 0.0 ? (p.c2x - p.c1x) / w : 0.0;
        const int stepsPerSample = cubic ? 12 : 15;
        const double width = 1.0 / (count + 1), dt = width / stepsPerSample;
        const int steps = stepsPerSample * (count + 1);
        auto progress = [&] (double t) {
            if (cubic)
                return t * (3.0 * r1 + t * ((3.0 * r2 - 6.0 * r1) + t * (3.0 * r1 - 3.0 * r2 + 1.0)));
            return t * (2.0 * r1 + (1.0 - 2.0 * r1) * t);
        };
        auto level = [&] (double t) {
            const double u = 1.0 - t;
            if (cubic)
                return u * u * u * s.y + 3.0 * u * u * t * p.c1y + 3.0 * u * t * t * p.c2y + t * t * t * p.y;
            return u * u * s.y + 2.0 * t * u * p.c1y + t * t * p.y;
        };
        int emitted = 0;
        for (int k = 1; k <= steps && emitted < count; ++k)
            while (progress (k * dt) >= (emitted + 1) * width - 0.000001 && emitted < count)
            {
                cycle.push_back (level (k * dt));
                ++emitted;
            }
        if (emitted < count)
            cycle.push_back (level (steps * dt));
    }

    void modulate (int length, int blockSample, const double* lfo1)
    {
        for (int k = 0; k < kNumSplinePoints; ++k)
        {
            const SplinePoint& m = master[(std::size_t) k];
            if (m.kind < SplinePoint::kKindStop || m.kind > SplinePoint::kKindCubic)
                break;
            const auto& group = m.group[0];
            if (group.axis == 0)
                continue;
            const bool vertical = group.axis == 2;
            const double base = vertical ? m.y : m.x;
            double value = 0.0;
            if (group.mode == 2)
                value = lfo1[blockSample] * group.depth + base;
            else
            {
                double& ph = phase[k][0];
                ph += group.speed != 0.0 ? group.speed : length * 0.00002 * k;
                if (ph > 1.0)
                    ph -= 1.0;
                value = std::sin (2.0 * kPi * ph) * group.depth + base;
            }
            if (vertical)
                work[(std::size_t) k].y = std::clamp (value, -2.0, 2.0);
            else
                work[(std::size_t) k].x = value;
        }
    }
};

struct Shape
{
    const char* name;
    std::vector<std::array<double, 7>> points; // x, y, c1x, c1y, c2x, c2y, kind
};

std::array<SplinePoint, kNumSplinePoints> makePoints (const Shape& shape, bool modulated)
{
    std::array<SplinePoint, kNumSplinePoints> points {};
    for (std::size_t k = 0; k < shape.points.size(); ++k)
    {
        const auto& v = shape.points[k];
        auto& p = points[k];
        p.x = v[0];
        p.y = v[1];
        p.c1x = v[2];
        p.c1y = v[3];
        p.c2x = v[4];
        p.c2y = v[5];
        p.kind = (std::int32_t) v[6];
        // Inner points move: vertically by a sine at note speed, or sideways by LFO 1.
        if (modulated && k > 0 && k + 1 < shape.points.size())
            p.group[0] = k % 2 == 1 ? SplinePointModulation { 2, 0.3, 0.07, 0, 0 } : SplinePointModulation { 1, 0.05, 0.0, 0, 2 };
    }
    return points;
}

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

TEST (SplineBitExact, EveryShapePathAndOversamplingMatchesTheSimpleRenderingBitForBit)
{
    constexpr int S = SplinePoint::kKindStop, L = SplinePoint::kKindLinear, Q = SplinePoint::kKindQuadratic,
                  C = SplinePoint::kKindCubic;
    const Shape shapes[] = {
        { "rising line", { { 0, 0, 0, 0, 0, 0, S }, { 1, 1, 0, 0, 0, 0, L } } },
        { "three lines", { { 0, 0.2, 0, 0, 0, 0, S }, { 0.3, 0.9, 0, 0, 0, 0, L }, { 0.55, -0.4, 0, 0, 0, 0, L }, { 1, 0.2, 0, 0, 0, 0, L } } },
        { "quadratic", { { 0, 0.5, 0, 0, 0, 0, S }, { 0.6, 1, 0.1, 1.4, 0, 0, Q }, { 1, 0, 0.9, -0.3, 0, 0, Q } } },
        { "cubic", { { 0, 0, 0, 0, 0, 0, S }, { 0.45, 0.9, 0.1, 1.2, 0.2, -0.2, C }, { 1, 0.1, 0.6, 0.3, 0.2, 0.8, C } } },
        // Control points outside their segments: the progress overshoots (two
        // samples in some steps) or first runs backwards.
        { "curve overshooting", { { 0, 0.5, 0, 0, 0, 0, S }, { 0.6, 1, 0.1, 1.4, 0, 0, Q }, { 1, 0, 3.8, -0.3, 0, 0, Q } } },
        { "curve running backwards", { { 0, 0, 0, 0, 0, 0, S }, { 0.45, 0.9, -0.2, 1.2, -0.3, -0.2, C }, { 1, 0.1, 0.5, 0.3, 0.05, 0.8, C } } },
        { "every kind, ending short", { { 0, 0.5, 0, 0, 0, 0, S }, { 0.2, 0.9, 0.05, 0.1, 0, 0, Q }, { 0.45, 0.1, 0.25, 0.7, 0.1, 0.2, C }, { 0.7, 0.8, 0, 0, 0, 0, L }, { 0.9, 0.4, 0.72, 1.1, 0.05, -0.5, C } } },
    };
    // Oversampling 1 needs a note up to index 50; 10 is the cap, reached past the keyboard.
    struct Reading
    {
        int note;
        bool exact;
        double increment;
        int b;
    };
    const Reading readings[] = { { 40, false, 4096.0 / 701.3, 1 }, { 200, false, 4096.0 / 411.7, 10 }, { 30, true, 4096.0 / 522.9, 2 }, { 200, true, 4096.0 / 263.3, 10 } };

    std::vector<double> lfoValues (256), pitch (32), overall (32);
    for (int i = 0; i < 256; ++i)
        lfoValues[(std::size_t) i] = std::sin (0.05 * i);
    for (int i = 0; i < 32; ++i)
    {
        pitch[(std::size_t) i] = 1.0 + 0.3 * std::sin (0.4 * i);
        overall[(std::size_t) i] = i == 5 ? 40.0 : 0.97; // one slot past the speed limit
    }

    for (const auto& shape : shapes)
        for (bool modulated : { false, true })
            for (const auto& reading : readings)
                for (bool wide : { true, false })
                {
                    const auto points = makePoints (shape, modulated);
                    Relaxed<std::int32_t> routingWord { 1 | (modulated ? kRoutingModulatedBit : 0) };
                    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
                    parameters[param::osc4Level] = 0.5;
                    parameters[param::osc4NoteShift] = 0.5;
                    parameters[param::osc4FineTune] = 0.5;
                    WrittenLfo lfo;
                    lfo.prepare (256);
                    lfo.write (lfoValues);

                    SplineOscillator osc;
                    osc.prepare ({ points.data(), &routingWord, parameters.get(), nullptr });
                    osc.setLfoSources (&lfo, nullptr, nullptr);
                    osc.useWideInstructions (wide);
                    osc.reset();
                    osc.refreshPitchFactor();
                    osc.setOversamplingFromNote (reading.note, reading.exact);
                    const std::string what = std::string (shape.name) + (modulated ? ", modulated" : "")
                                             + (reading.exact ? ", exact" : ", plain") + ", b " + std::to_string (reading.b)
                                             + (osc.usesWideInstructions() ? ", AVX2" : ", SSE2");
                    ASSERT_EQ (osc.getOversampling(), reading.b) << what;
                    if (! wide)
                    {
                        ASSERT_FALSE (osc.usesWideInstructions()) << what;
                    }

                    SimpleSpline simple (points);
                    simple.modulated = modulated;
                    simple.b = reading.b;
                    simple.increment = reading.increment;

                    SplineOscillator::BlockInputs inputs;
                    if (reading.exact)
                    {
                        inputs.pitch = pitch.data();
                        inputs.overallPitch = overall.data();
                    }
                    const int blocks[] = { 256, 17, 64, 100, 3 };
                    for (int k = 0; k < 25; ++k)
                    {
                        const int n = blocks[k % 5];
                        std::vector<double> got ((std::size_t) n, 0.25), want ((std::size_t) n, 0.25);
                        ASSERT_EQ (osc.usesExactPath (inputs), reading.exact) << what;
                        osc.process (n, got.data(), reading.increment, 1.0, inputs);
                        if (reading.exact)
                            simple.processExact (n, want.data(), 1.0, pitch.data(), overall.data(), lfoValues.data());
                        else
                            simple.processPlain (n, want.data(), 1.0, lfoValues.data());
                        for (int i = 0; i < n; ++i)
                            ASSERT_TRUE (sameBits (got[(std::size_t) i], want[(std::size_t) i]))
                                << what << ", block " << k << ", sample " << i << ": " << got[(std::size_t) i] << " against "
                                << want[(std::size_t) i];
                    }
                    // The cycle in the buffer, sample for sample.
                    ASSERT_EQ (osc.getCycleLength(), (int) simple.cycle.size()) << what;
                    for (std::size_t j = 0; j < simple.cycle.size(); ++j)
                        ASSERT_TRUE (sameBits (osc.getCycle()[j], simple.cycle[j])) << what << ", cycle sample " << j;
                }
}

// A read speed that holds over many samples: the position must take every
// rounding of the repeated additions, so that no shortcut (a product in place
// of a chain of sums) creeps in where it gives other values. The speeds
// include ties, which round to even and so change their step with the
// position's last bit, in several binades of the position; 0; the limit; and
// fractions with no exact binary form.
TEST (SplineBitExact, SteadySpeedsKeepEveryRoundingOfTheRepeatedAdditions)
{
    constexpr int S = SplinePoint::kKindStop, L = SplinePoint::kKindLinear;
    const Shape shape { "three lines", { { 0, 0.2, 0, 0, 0, 0, S }, { 0.3, 0.9, 0, 0, 0, 0, L }, { 0.55, -0.4, 0, 0, 0, 0, L }, { 1, 0.2, 0, 0, 0, 0, L } } };
    const double speeds[] = { 1.0 + 0x1p-45, 3.0 + 0x1p-45, 1.0 + 0x1p-42, 3.0 + 0x1p-44, 0.5 + 0x1p-47,
                              0.0, 16.0, 1.0 / 3.0, 0.7, 1.0 };
    struct Reading
    {
        int note;
        bool exactAtNote;
        double increment;
        int b;
    };
    // Cycles of about 6000 to 8000 reads: the position crosses every binade up
    // to 4096. One read per sample comes from a note that began without pitch
    // modulation; then a run can start right after the addition that entered a
    // binade, on either parity.
    const Reading readings[] = { { 30, false, 4096.0 / 6000.0, 1 },
                                 { 30, true, 4096.0 / 3000.0, 2 },
                                 { 80, true, 4096.0 / 1480.0, 5 },
                                 { 200, true, 4096.0 / 800.0, 10 } };

    for (const double speed : speeds)
        for (const auto& reading : readings)
        {
            const auto points = makePoints (shape, false);
            Relaxed<std::int32_t> routingWord { 1 };
            auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
            parameters[param::osc4Level] = 0.5;
            parameters[param::osc4NoteShift] = 0.5;
            parameters[param::osc4FineTune] = 0.5;

            SplineOscillator osc;
            osc.prepare ({ points.data(), &routingWord, parameters.get(), nullptr });
            osc.reset();
            osc.refreshPitchFactor();
            osc.setOversamplingFromNote (reading.note, reading.exactAtNote);
            const std::string what = "speed " + std::to_string (speed) + ", b " + std::to_string (reading.b);
            ASSERT_EQ (osc.getOversampling(), reading.b) << what;

            SimpleSpline simple (points);
            simple.b = reading.b;
            simple.increment = reading.increment;

            std::vector<double> pitch (64, speed), overall (64, 1.0), lfo (512, 0.0);
            SplineOscillator::BlockInputs inputs;
            inputs.pitch = pitch.data();
            inputs.overallPitch = overall.data();
            const int blocks[] = { 512, 37, 256, 8 };
            for (int k = 0; k < 40; ++k)
            {
                const int n = blocks[k % 4];
                std::vector<double> got ((std::size_t) n, 0.0), want ((std::size_t) n, 0.0);
                osc.process (n, got.data(), reading.increment, 1.0, inputs);
                simple.processExact (n, want.data(), 1.0, pitch.data(), overall.data(), lfo.data());
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (sameBits (got[(std::size_t) i], want[(std::size_t) i]))
                        << what << ", block " << k << ", sample " << i << ": " << got[(std::size_t) i] << " against "
                        << want[(std::size_t) i];
                ASSERT_TRUE (sameBits (osc.getPosition(), simple.position))
                    << what << ", block " << k << ": position " << osc.getPosition() << " against " << simple.position;
            }
        }
}
} // namespace
