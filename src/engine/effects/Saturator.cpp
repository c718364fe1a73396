/*
 * Saturates one mono block in place with one of six characters, chosen by index from a table of
 * process functions. process() first handles any pending reset and records whether the block was
 * silent. It then turns the amount q into drive D = 20 q^2 and a normaliser and hands both to the
 * chosen routine; a drive at or below the minimum leaves the block untouched. The tube, compressor
 * and VaruZ routines keep their followers in the object between blocks. Three of them share the
 * envelope field, so switching character carries over the previous one's envelope until reset() or
 * restartIfQuiet() restores the initial values.
 */
#include "engine/effects/Saturator.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kDriveScale = 20.0; // D = 20 q^2
constexpr double kClipRange = 4.0;   // the soft clipper reaches full scale at +-4

// "tube 1"
constexpr double kTube1DriveDivisor = 16.0;
constexpr double kTube1Attack = 0.1;  // envelope speed, times q^2
constexpr double kTube1Release = 0.2; // extra slowdown while the level falls
constexpr double kTube1MaxEnvelope = 0.99;

// "tube 2"
constexpr double kTube2DriveDivisor = 4.0;
constexpr double kTube2Attack = 0.2; // times q
constexpr double kTube2Retain = 0.9;
constexpr double kTube2GainThreshold = 0.5;
constexpr double kTube2GainFall = 0.003, kTube2GainRise = 0.001;
constexpr double kTube2MinGain = 0.5, kTube2MaxGain = 1.0;

// "compressor"
constexpr double kCompSlowBase = 0.9998, kCompSlowDepth = 0.001;
constexpr double kCompFastBase = 0.998, kCompFastDepth = 0.09;
constexpr double kCompPreGain = 0.6;
constexpr double kCompRatioScale = 0.8, kCompRatioBase = 0.2;
constexpr double kCompThreshold = 0.7;
constexpr double kCompFloor = 0.0001; // keeps the level away from zero
constexpr double kCompLimiterMinimumQ = 0.001;
constexpr float kLimiterDepthScale = 0.8f, kLimiterDepthBase = 0.2f;
constexpr float kLimiterFloor = 0.0001f;
constexpr float kLimiterRetain = 0.9995f;
constexpr float kLimiterStep = 1.0f - kLimiterRetain; // 0.00050002337 in single precision

// "VaruZ Tube"
constexpr float kVaruzTimeConstant = 0.028495172f;
constexpr double kVaruzPreGain = 0.6;
constexpr double kVaruzThresholdBase = 0.9, kVaruzThresholdDepth = 0.5;
constexpr double kVaruzReleaseDepth = 0.6;
constexpr double kVaruzPostGain = 0.2;
constexpr double kVaruzLimitBase = 0.9, kVaruzLimitDepth = 0.2;
constexpr double kVaruzOutputDepth = 0.1;
// The envelope scales the input by (1 - env); beyond 1 that factor would turn
// negative and a loud input could feed back into an ever growing envelope.
constexpr double kVaruzMaxEnvelope = 1.0;

// reset() recomputes this too, so a reset restores exactly the value set at construction.
float varuzCoefficientAtConstruction() noexcept
{
    return 1.0f - std::exp (-kVaruzTimeConstant);
}
} // namespace

// process() indexes these rows by type number, so their order must follow the Type enum.
const std::array<Saturator::TypeInfo, Saturator::kNumTypes> Saturator::types { {
    { "classic 1", "cl.1", &Saturator::processClassic1 },
    { "classic 2", "cl.2", &Saturator::processClassic2 },
    { "tube 1", "tube1", &Saturator::processTube1 },
    { "tube 2", "tube2", &Saturator::processTube2 },
    { "compressor", "comp", &Saturator::processCompressor },
    { "VaruZ Tube", "D.Tube", &Saturator::processVaruzTube },
} };

Saturator::Saturator() noexcept : varuzCoefficient (varuzCoefficientAtConstruction()) {}

void Saturator::reset() noexcept
{
    envelope = previousScaled = previousOutput = 0.0;
    tubeGain = compressorSmooth = compressorGain = 1.0;
    limiterHold = limiterGain = 1.0f;
    varuzCoefficient = varuzCoefficientAtConstruction();
}

void Saturator::restartIfQuiet() noexcept
{
    // Uses the flag from the most recent process() call, including calls whose drive was too low
    // to run.
    if (lastBlockSilent)
        reset();
}

const char* Saturator::getTypeName (int type) noexcept
{
    // An out-of-range type gives an empty name instead of reading past the table.
    return type >= 0 && type < kNumTypes ? types[(size_t) type].name : "";
}

const char* Saturator::getTypeShortName (int type) noexcept
{
    return type >= 0 && type < kNumTypes ? types[(size_t) type].shortName : "";
}

float Saturator::driveFor (double amount) noexcept
{
    // q = 0.5 gives D = 5 and q = 1 gives 20, with the product rounded to float.
    return (float) (kDriveScale * amount * amount);
}

double Saturator::normaliserFor (double drive) noexcept
{
    // Up to D = 1 the normaliser equals D, so tanh(D x) / N starts with slope 1. Above that it
    // grows as 1 + sqrt(D - 1); for example D = 5 gives 3, a small-signal gain of 5/3.
    return drive <= 1.0 ? drive : 1.0 + std::sqrt (drive - 1.0);
}

double Saturator::softClip (double u) noexcept
{
    const double a = std::clamp (u, -kClipRange, kClipRange) / kClipRange;
    // Two passes of the parabola a(|a| - 2), each of which flips the sign, so the second pass
    // restores it. a = 1 gives -1 and then 1; u = 2 (a = 0.5) gives -0.75 and then 0.9375.
    const double b = a * (std::fabs (a) - 2.0);
    return b * (std::fabs (b) - 2.0);
}

void Saturator::process (float* samples, int n, double amount, int type) noexcept
{
    if (resetRequested)
    {
        resetRequested = false;
        reset();
    }
    bool silent = true;
    // Silence is judged on the raw input before the drive check, so lastBlockSilent stays current
    // even when the saturator is bypassed.
    for (int i = 0; i < n && silent; ++i)
        silent = samples[i] == 0.0f;
    lastBlockSilent = silent;
    const double drive = driveFor (amount);
    // The negated comparison also sends a NaN drive to the bypass.
    if (! (drive > kMinimumDrive) || type < 0 || type >= kNumTypes)
        return;
    const Drive d { amount, drive, normaliserFor (drive) };
    types[(size_t) type].process (*this, samples, n, d);
}

void Saturator::processClassic1 (Saturator&, float* x, int n, const Drive& d) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = (float) (std::tanh (d.drive * x[i]) / d.normaliser);
}

void Saturator::processClassic2 (Saturator&, float* x, int n, const Drive& d) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = (float) (softClip (d.drive * x[i]) / d.normaliser);
}

void Saturator::processTube1 (Saturator& self, float* x, int n, const Drive& d) noexcept
{
    const double scale = 1.0 + d.drive / kTube1DriveDivisor;
    const double speed = kTube1Attack * d.q * d.q;
    double env = self.envelope, previous = self.previousScaled;
    for (int i = 0; i < n; ++i)
    {
        const double s = x[i] * scale;
        const double m = std::fabs (s);
        // The faster speed applies while the previous scaled sample, taken with its sign, is below
        // the current magnitude; otherwise the envelope moves at a fifth of that speed.
        const double e = previous < m ? speed : speed * kTube1Release;
        // The 0.99 cap keeps the gain 1 - env at 0.01 or more, so the output never inverts.
        env = std::clamp (m * e + (1.0 - e) * env, 0.0, kTube1MaxEnvelope);
        previous = s;
        x[i] = (float) ((1.0 - env) * s);
    }
    self.envelope = env;
    self.previousScaled = previous;
}

void Saturator::processTube2 (Saturator& self, float* x, int n, const Drive& d) noexcept
{
    const double a = 1.0 + d.drive / kTube2DriveDivisor;
    const double e = kTube2Attack * d.q;
    double env = self.envelope, previous = self.previousOutput, gain = self.tubeGain;
    for (int i = 0; i < n; ++i)
    {
        // The envelope follows the previous output rather than the input. It retains only 0.9 - e
        // of itself, so it decays even when e = 0.
        env = std::tanh (std::fabs (a * previous)) * e + (kTube2Retain - e) * env;
        const double l = 1.0 - d.q * env;
        double o = x[i] + softClip (a * x[i] * l);
        o = o + d.q * softClip (2.0 * o * l);
        previous = o;
        if (std::fabs (o) > kTube2GainThreshold)
            gain -= kTube2GainFall;
        // A loud sample nets -0.002 and a quiet one +0.001, so a steady loud signal pulls the gain
        // from 1 down to its 0.5 floor in 250 samples.
        gain = std::clamp (gain + kTube2GainRise, kTube2MinGain, kTube2MaxGain);
        x[i] = (float) (gain * o);
    }
    self.envelope = env;
    self.previousOutput = previous;
    self.tubeGain = gain;
}

void Saturator::processCompressor (Saturator& self, float* x, int n, const Drive& d) noexcept
{
    const double q = d.q, q2 = q * q;
    const double slow = kCompSlowBase - kCompSlowDepth * q2;
    const double fast = kCompFastBase - kCompFastDepth * q2;
    const double preGain = 1.0 + kCompPreGain * q;
    // At q = 1: slow is 0.9988, fast is 0.908, pre-gain is 1.6, g = 1 and h = 0. The target gain
    // is then 0.7 / level, for example 0.5 at a level of 1.4.
    const double g = kCompRatioScale * std::sqrt (q) + kCompRatioBase;
    const double h = 1.0 - g;
    double smooth = self.compressorSmooth, gain = self.compressorGain;
    for (int i = 0; i < n; ++i)
    {
        const double s = preGain * x[i];
        const double level = std::fabs (s) + kCompFloor;
        const double target = std::clamp (kCompThreshold * g / level + h, 0.0, 1.0);
        // c weights the old value, so the smaller fast coefficient is chosen only while the level
        // is above threshold and the target pulls the gain down; every other case uses slow.
        const double c = (level > kCompThreshold && target <= gain) ? fast : slow;
        smooth = c * smooth + (1.0 - c) * target;
        // Two cascaded smoothers: smooth chases the target, and gain chases smooth.
        gain = (1.0 - c) * smooth + c * gain;
        x[i] = (float) (gain * s);
    }
    self.compressorSmooth = smooth;
    self.compressorGain = gain;

    // Below q = 0.001 the limiter is skipped and its state keeps its last values.
    if (q < kCompLimiterMinimumQ)
        return;
    const float depth = kLimiterDepthScale * (float) q2 + kLimiterDepthBase;
    float hold = self.limiterHold, limit = self.limiterGain;
    for (int i = 0; i < n; ++i)
    {
        const float level = std::fabs (x[i]) + kLimiterFloor;
        // Depth runs from 0.2 at q = 0 to 1.0 at q = 1; with depth 1, a level of 2 gives a target
        // of 0.5.
        const float target = std::clamp (depth / level + 1.0f - depth, 0.0f, 1.0f);
        // Instant attack: a peak above full scale that needs less gain sets both stages at once.
        // Otherwise the two single-precision one-poles recover with a step of about 0.0005.
        if (level > 1.0f && target <= limit)
        {
            hold = target;
            limit = target;
        }
        else
        {
            hold = kLimiterStep * target + kLimiterRetain * hold;
            limit = kLimiterRetain * limit + kLimiterStep * hold;
        }
        x[i] = limit * x[i];
    }
    self.limiterHold = hold;
    self.limiterGain = limit;
}

void Saturator::processVaruzTube (Saturator& self, float* x, int n, const Drive& d) noexcept
{
    const double q = d.q;
    const double k = self.varuzCoefficient;
    const double preGain = 1.0 + kVaruzPreGain * q;
    const double threshold = kVaruzThresholdBase - kVaruzThresholdDepth * q;
    const double release = kVaruzReleaseDepth * q;
    const double postGain = 1.0 + kVaruzPostGain * q * q;
    const double limit = kVaruzLimitBase - kVaruzLimitDepth * q;
    const double outputGain = 1.0 - kVaruzOutputDepth * q;
    double env = self.envelope;
    for (int i = 0; i < n; ++i)
    {
        // The envelope scales the input through 1 - env first, so it both reacts to the level it
        // measures and shapes it.
        const double x1 = preGain * (1.0 - env) * x[i];
        const double c = std::fabs (x1);
        if (c > threshold)
        {
            const double room = 1.0 - env;
            // The squared room slows growth as env nears 1, and the min holds it at 1 at most.
            env = std::min (env + k * (c - threshold) * room * room, kVaruzMaxEnvelope);
        }
        else
        {
            // Below threshold, env falls toward -release. For q between 0 and 1, quiet passages
            // therefore get an input factor 1 - env above 1, up to 1 + 0.6 q.
            env = env - k * (threshold - c) * (release + env);
        }
        double x2 = postGain * x1;
        if (x2 > limit)
            x2 = limit + (x2 - limit) / (std::fabs (x2 - limit) + 1.0);
        else if (x2 < -limit)
            x2 = -limit + (x2 + limit) / (std::fabs (x2 + limit) + 1.0);
        x[i] = (float) (outputGain * x2);
    }
    self.envelope = env;
}
} // namespace solvane
