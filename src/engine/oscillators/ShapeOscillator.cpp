#include "engine/oscillators/ShapeOscillator.h"

#include "engine/oscillators/PhaseWrap.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr int kMask = WaveTables::kMask;
constexpr int kHalf = WaveTables::kLength / 2;
constexpr double kDetuneScale = 0.04;
constexpr double kPwmDepthScale = 0.99;
constexpr double kPwmLimit = 0.99;
constexpr double kPwmRateScale = 10.0;
// A stack of c copies is divided by 1 + 0.3 c (ten copies by 4).
constexpr double kStackGain = 0.3;
constexpr int kSlotShift = 3;
} // namespace

ShapeOscillator::ShapeOscillator (bool withSwitch) noexcept : hasSwitch (withSwitch)
{
    pitchSpread.fill (1.0);
    pwmSpread.fill (1.0);
}

ShapeOscillator::Shape ShapeOscillator::selectShape (const WaveTables& t, double x, int zone) noexcept
{
    constexpr double kThird = 1.0 / 3.0, kTwoThirds = 2.0 / 3.0;
    const auto z = (size_t) std::clamp (zone, 0, WaveTables::kZones - 1);
    Shape s;
    if (x >= kTwoThirds)
    {
        s = { t.square[z].data(), t.saw[z].data(), 2, 3.0 * (x - kTwoThirds) };
    }
    else if (x >= kThird)
    {
        s = { t.saw[z].data(), t.triangle[z].data(), 1, 3.0 * (x - kThird) };
    }
    else
    {
        s = { t.triangle[z].data(), t.sine.data(), 0, 3.0 * x };
    }
    return s;
}

int ShapeOscillator::copiesFor (double v) noexcept
{
    const int c = 1 + (int) std::floor (9.0f * (float) v);
    return std::clamp (c, 1, kMaxCopies);
}

void ShapeOscillator::configure (const WaveTables& tables, double shapeValue, int zone, bool switchOn,
                                 double countParameter, double detuneParameter, double depth, double speed,
                                 double sampleRate, bool pwmModulated) noexcept
{
    shape = selectShape (tables, shapeValue, zone);
    sine = tables.sine.data();
    const bool useSwitch = hasSwitch && switchOn;
    pwmDepth = depth;
    pwmActive = (shape.mode == 2 || useSwitch) && (depth > 0.0 || pwmModulated);
    if (useSwitch)
        kind = kSwitch;
    else if (shape.mode == 2)
        kind = pwmActive ? kPulse : kSawMinusSaw;
    else
        kind = kCrossfade;

    copies = copiesFor (countParameter);
    const double d = kDetuneScale * detuneParameter;
    for (int k = 0; k < kMaxCopies; ++k)
    {
        // Odd copies go up, even copies down, each by less than the one before;
        // the pulse-width LFOs spread the opposite way.
        const double spread = d / (k + 1);
        if (k == 0)
        {
            pitchSpread[(size_t) k] = 1.0;
            pwmSpread[(size_t) k] = 1.0;
        }
        else if ((k & 1) != 0)
        {
            pitchSpread[(size_t) k] = 1.0 + spread;
            pwmSpread[(size_t) k] = 1.0 - spread;
        }
        else
        {
            pitchSpread[(size_t) k] = 1.0 - spread;
            pwmSpread[(size_t) k] = 1.0 + spread;
        }
    }
    pwmIncrement = kPwmRateScale * speed * speed / sampleRate;
}

int ShapeOscillator::process (int n, const double* pitch, const double* baseIncrement, int layers,
                              const double* pitchRow, const double* levelRow, const double* pwmRow,
                              double levelParameter, double* left, double* right) noexcept
{
    if (! pwmActive)
    {
        switch (kind)
        {
            case kSwitch: return runLayers<kSwitch> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            case kSawMinusSaw: return runLayers<kSawMinusSaw> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            case kCrossfade: return runLayers<kCrossfade> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            default: break;
        }
    }
    if (kind == kPulse)
        return runPwmLayers<kPulse> (n, pitch, baseIncrement, layers, pitchRow, levelRow, pwmRow, levelParameter, left, right);
    return runPwmLayers<kSwitch> (n, pitch, baseIncrement, layers, pitchRow, levelRow, pwmRow, levelParameter, left, right);
}

template <ShapeOscillator::Kind K>
int ShapeOscillator::runLayers (int n, const double* pitch, const double* baseIncrement, int layers,
                                const double* pitchRow, const double* levelRow, double levelParameter, double* left,
                                double* right) noexcept
{
    const double* A = shape.a;
    const double* B = shape.b;
    const double f = shape.fraction;
    const double switchPoint = kCycle * std::clamp (f, 0.0, 1.0);
    const int c = copies;
    const double stackGain = 1.0 / (1.0 + kStackGain * c);
    layers = std::clamp (layers, 1, kMaxLayers);
    constexpr int kSlotSize = 1 << kSlotShift;

    auto sampleAt = [&] (double p) noexcept {
        const int ip = (int) p;
        if constexpr (K == kCrossfade)
            return (1.0 - f) * B[ip] + f * A[ip];
        else if constexpr (K == kSawMinusSaw)
            return B[ip] - f * B[(ip + kHalf) & kMask];
        else
            return p < switchPoint ? A[ip] : B[ip];
    };

    const std::array<double, kMaxCopies> spread = pitchSpread;
    for (int L = 0; L < layers; ++L)
    {
        std::array<double, kMaxCopies> ph = phases[(size_t) L];
        const double base = baseIncrement[L];
        double* dst = (L & 1) == 0 ? left : right;

        // One 8-sample slot at a time (level and pitch modulation hold for a
        // slot); inside it the copies run four at a time, so four independent
        // phase chains keep the processor busy. Each sample still sums its
        // copies in order 0, 1, 2, ...
        for (int start = 0; start < n; start += kSlotSize)
        {
            const int slot = start >> kSlotShift;
            const double pitchMod = pitchRow != nullptr ? pitchRow[slot] : 1.0;
            const double level = levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
            int m = std::min (kSlotSize, n - start);
            if (std::isnan (ph[0]))
            {
                ph[0] = 0.0;
                phases[(size_t) L] = ph;
                return start;
            }
            double inc[kSlotSize];
            bool abandon = false;
            for (int j = 0; j < m; ++j)
            {
                inc[j] = base * pitch[start + j] * pitchMod;
                if (std::isnan (inc[j]))
                {
                    m = j;
                    abandon = true;
                    break;
                }
            }

            double sum[kSlotSize] = {};
            int k = 0;
            for (; k + 4 <= c; k += 4)
            {
                double p0 = ph[(size_t) k], p1 = ph[(size_t) k + 1], p2 = ph[(size_t) k + 2], p3 = ph[(size_t) k + 3];
                const double d0 = spread[(size_t) k], d1 = spread[(size_t) k + 1], d2 = spread[(size_t) k + 2], d3 = spread[(size_t) k + 3];
                for (int j = 0; j < m; ++j)
                {
                    const double s0 = sampleAt (p0), s1 = sampleAt (p1), s2 = sampleAt (p2), s3 = sampleAt (p3);
                    sum[j] += s0;
                    sum[j] += s1;
                    sum[j] += s2;
                    sum[j] += s3;
                    p0 = wrapPhase (p0 + inc[j] * d0);
                    p1 = wrapPhase (p1 + inc[j] * d1);
                    p2 = wrapPhase (p2 + inc[j] * d2);
                    p3 = wrapPhase (p3 + inc[j] * d3);
                }
                ph[(size_t) k] = p0;
                ph[(size_t) k + 1] = p1;
                ph[(size_t) k + 2] = p2;
                ph[(size_t) k + 3] = p3;
            }
            for (; k < c; ++k)
            {
                double p0 = ph[(size_t) k];
                const double d0 = spread[(size_t) k];
                for (int j = 0; j < m; ++j)
                {
                    sum[j] += sampleAt (p0);
                    p0 = wrapPhase (p0 + inc[j] * d0);
                }
                ph[(size_t) k] = p0;
            }
            for (int j = 0; j < m; ++j)
                dst[start + j] += sum[j] * level * stackGain;

            if (abandon)
            {
                phases[(size_t) L] = ph;
                return start + m;
            }
        }
        phases[(size_t) L] = ph;
    }
    return n;
}

template <ShapeOscillator::Kind K>
int ShapeOscillator::runPwmLayers (int n, const double* pitch, const double* baseIncrement, int layers,
                                   const double* pitchRow, const double* levelRow, const double* pwmRow,
                                   double levelParameter, double* left, double* right) noexcept
{
    const double* A = shape.a;
    const double* B = shape.b;
    const double f = shape.fraction;
    const int c = copies;
    const double stackGain = 1.0 / (1.0 + kStackGain * c);
    layers = std::clamp (layers, 1, kMaxLayers);
    constexpr int kSlotSize = 1 << kSlotShift;

    auto sampleAt = [&] (double p, double width, double q) noexcept {
        const int ip = (int) p;
        if constexpr (K == kPulse)
        {
            const double w = std::clamp (width + q, -kPwmLimit, kPwmLimit);
            return w - f * B[(int) (kHalf * w + kHalf + p) & kMask] + B[ip];
        }
        else
        {
            const double u = std::clamp (width + f + q, 0.0, 1.0);
            return p < kCycle * u ? A[ip] : B[ip];
        }
    };
    auto widthAt = [this] (double pwmPhase) noexcept {
        return pwmDepth * sine[(int) (kCycle * pwmPhase) & kMask] * kPwmDepthScale;
    };

    const std::array<double, kMaxCopies> spread = pitchSpread;
    // Widths per slot sample and copy: before (layer 0) and after (other layers) the move.
    double before[kSlotSize][kMaxCopies], after[kSlotSize][kMaxCopies];
    std::array<std::array<double, kMaxCopies>, kMaxLayers> ph = phases;

    for (int start = 0; start < n; start += kSlotSize)
    {
        const int slot = start >> kSlotShift;
        const double pitchMod = pitchRow != nullptr ? pitchRow[slot] : 1.0;
        const double level = levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
        const double q = pwmRow != nullptr ? pwmRow[slot] : 0.0;
        const int m = std::min (kSlotSize, n - start);

        // A pitch or phase that is not a number ends the block where it appears
        // (the voice then drops the block).
        for (int j = 0; j < m; ++j)
            for (int L = 0; L < layers; ++L)
                if (std::isnan (baseIncrement[L] * pitch[start + j] * pitchMod) || std::isnan (ph[(size_t) L][0]))
                {
                    if (std::isnan (ph[(size_t) L][0]))
                        ph[(size_t) L][0] = 0.0;
                    phases = ph;
                    return start + j;
                }

        for (int j = 0; j < m; ++j)
            for (int k = 0; k < c; ++k)
            {
                before[j][k] = widthAt (pwmPhases[(size_t) k]);
                double w = pwmPhases[(size_t) k] + pwmIncrement * pwmSpread[(size_t) k];
                if (w > 1.0)
                    w -= 1.0;
                pwmPhases[(size_t) k] = (w >= 0.0 && w <= 1.0) ? w : 0.0;
                after[j][k] = widthAt (pwmPhases[(size_t) k]);
            }

        for (int L = 0; L < layers; ++L)
        {
            auto& phase = ph[(size_t) L];
            const double (*width)[kMaxCopies] = L == 0 ? before : after;
            const double base = baseIncrement[L];
            double inc[kSlotSize];
            for (int j = 0; j < m; ++j)
                inc[j] = base * pitch[start + j] * pitchMod;

            double sum[kSlotSize] = {};
            int k = 0;
            for (; k + 4 <= c; k += 4)
            {
                double p0 = phase[(size_t) k], p1 = phase[(size_t) k + 1], p2 = phase[(size_t) k + 2], p3 = phase[(size_t) k + 3];
                const double d0 = spread[(size_t) k], d1 = spread[(size_t) k + 1], d2 = spread[(size_t) k + 2], d3 = spread[(size_t) k + 3];
                for (int j = 0; j < m; ++j)
                {
                    const double s0 = sampleAt (p0, width[j][k], q), s1 = sampleAt (p1, width[j][k + 1], q);
                    const double s2 = sampleAt (p2, width[j][k + 2], q), s3 = sampleAt (p3, width[j][k + 3], q);
                    sum[j] += s0;
                    sum[j] += s1;
                    sum[j] += s2;
                    sum[j] += s3;
                    p0 = wrapPhase (p0 + inc[j] * d0);
                    p1 = wrapPhase (p1 + inc[j] * d1);
                    p2 = wrapPhase (p2 + inc[j] * d2);
                    p3 = wrapPhase (p3 + inc[j] * d3);
                }
                phase[(size_t) k] = p0;
                phase[(size_t) k + 1] = p1;
                phase[(size_t) k + 2] = p2;
                phase[(size_t) k + 3] = p3;
            }
            for (; k < c; ++k)
            {
                double p0 = phase[(size_t) k];
                const double d0 = spread[(size_t) k];
                for (int j = 0; j < m; ++j)
                {
                    sum[j] += sampleAt (p0, width[j][k], q);
                    p0 = wrapPhase (p0 + inc[j] * d0);
                }
                phase[(size_t) k] = p0;
            }
            double* dst = (L & 1) == 0 ? left : right;
            for (int j = 0; j < m; ++j)
                dst[start + j] += sum[j] * level * stackGain;
        }
    }
    phases = ph;
    return n;
}

} // namespace solvane
