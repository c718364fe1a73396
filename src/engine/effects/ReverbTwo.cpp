/*
 * Runs the second reverb one block at a time. For each sample it advances a frame counter through
 * a 32768-frame line of interleaved left and right doubles. It then works eight allpass pairs per
 * channel in place, sums the flagged taps, and writes the damped cross feedback plus the left
 * input into the current frame. setup() picks the output high-pass coefficient, and reset() or a
 * pending clear request empties the line and the filters. process() takes mix, size and colour
 * fresh each block, and a silence shortcut skips the line work until the first non-zero input
 * after an emptying.
 */
#include "engine/effects/ReverbTwo.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace solvane
{
namespace
{
struct Pair
{
    // Offsets in table units back from the current entry: a is the entry the allpass rewrites, and
    // b is the entry it feeds.
    int a, b;
};
// Table values count 6 line entries (3 frames) each.
constexpr std::array<Pair, ReverbTwo::kNumPairs> kLeftPairs { { { 180, 361 }, { 1, 372 }, { 377, 568 }, { 801, 1078 }, { 377, 1457 }, { 1888, 2355 }, { 2384, 2437 }, { 2450, 3559 } } };
constexpr std::array<Pair, ReverbTwo::kNumPairs> kRightPairs { { { 140, 333 }, { 1, 346 }, { 351, 574 }, { 813, 1106 }, { 351, 1503 }, { 1900, 2363 }, { 2400, 2471 }, { 2448, 3599 } } };
constexpr std::array<bool, ReverbTwo::kNumPairs> kIsOutputTap { false, true, false, false, true, false, false, true };
constexpr int kEntriesPerStep = 6;
constexpr double kAllpassGain = 0.4;

// Cross feedback reads a left entry 10851 frames back and a right one about 11337 back.
constexpr int kFeedbackLeftOffset = 43834;
constexpr int kFeedbackRightOffset = 42863;
constexpr double kFeedbackPerSize = 0.6, kFeedbackBase = 0.2;
constexpr double kDampingPerColour2 = 0.9, kDampingBase = 0.1;
constexpr double kTapLevel = 0.5;

constexpr float kHighPassMidRates = 0.003644f, kHighPassHighRates = 0.002122f;
constexpr double kMidRatesFrom = 40000.0, kMidRatesTo = 80000.0;

constexpr int kLineMask = ReverbTwo::kLineLength - 1;
// Masking also wraps negative differences into range: 5 - 6 * 180 = -1075, and -1075 & 65535 gives
// 64461.
static_assert ((ReverbTwo::kLineLength & kLineMask) == 0, "the line is indexed with a mask");
} // namespace

ReverbTwo::ReverbTwo() : line ((size_t) kLineLength) {}

double ReverbTwo::feedbackFor (double size) noexcept
{
    // Size 0 gives a loop gain of 0.2 and size 1 gives 0.8, so within the control's range the
    // feedback stays below 1.
    return kFeedbackPerSize * size + kFeedbackBase;
}

double ReverbTwo::dampingFor (double colour) noexcept
{
    // Colour 0 gives 0.1 (heavy smoothing) and 0.5 gives 0.325. Colour 1 gives 1.0, where the
    // damping one-pole passes the delayed entry straight through.
    return kDampingPerColour2 * colour * colour + kDampingBase;
}

void ReverbTwo::setup (double sampleRate) noexcept
{
    // Rates strictly between 40 and 80 kHz, and rates above 80 kHz, get their own coefficients;
    // any other rate keeps the value already set. That value starts at 0, which leaves the
    // high-pass state at zero, so the wet signal passes unfiltered.
    if (sampleRate > kMidRatesFrom && sampleRate < kMidRatesTo)
        outputHighPass = kHighPassMidRates;
    else if (sampleRate > kMidRatesTo)
        outputHighPass = kHighPassHighRates;
}

void ReverbTwo::reset() noexcept
{
    // Clearing the flag here means a direct reset() also cancels a clear that is still pending.
    clearRequested = false;
    std::fill (line.begin(), line.end(), 0.0);
    frame = 0;
    dampLeft = dampRight = 0.0;
    highLeft = highRight = 0.0;
    holdsSignal = false;
}

void ReverbTwo::process (float* left, float* right, int n, double mix, double size, double colour) noexcept
{
    if (clearRequested)
        reset();
    // The negated comparison sends a NaN mix to the bypass too. Below 0.01, both channels are left
    // exactly as they came in.
    if (! (mix >= kMinimumMix))
        return;

    const double g = feedbackFor (size);
    const double d = dampingFor (colour);
    const double k = outputHighPass.get();
    // Mix 0.36 keeps 0.8 of the dry signal, while the wet part is scaled by mix itself.
    const double dryGain = std::sqrt (1.0 - mix);

    // An empty line fed a silent left channel stays empty and its wet signal
    // is exactly +0: the left channel becomes +0, the right one keeps its dry
    // part, and only the frame counter moves. (Within the controls' ranges no
    // factor can turn a zero into -0 or a NaN.)
    if (! holdsSignal && mix <= 1.0 && size >= 0.0 && size <= 1.0 && colour >= 0.0 && colour <= 1.0 && k >= 0.0
        && k <= 1.0)
    {
        bool silent = true;
        for (int i = 0; silent && i < n; ++i)
            silent = left[i] == 0.0f;
        if (silent)
        {
            frame = (frame + n) & (kFrames - 1);
            for (int i = 0; i < n; ++i)
            {
                left[i] = 0.0f;
                // Adding +0.0 turns a -0 dry sample into +0, matching what the full path gives
                // with its +0 wet term.
                right[i] = (float) (right[i] * dryGain + 0.0);
            }
            return;
        }
    }
    // The flag stays true until the next reset. Once sound has entered the line, every block runs
    // the full loop even after the input falls silent, so the tail rings out.
    holdsSignal = true;

    double* l = line.data();

    for (int i = 0; i < n; ++i)
    {
        frame = (frame + 1) & (kFrames - 1);
        // e is the current frame's left entry and e + 1 its right; both are overwritten with fresh
        // input further down.
        const int e = 2 * frame;

        double tapSum[2] = { 0.0, 0.0 };
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& pairs = ch == 0 ? kLeftPairs : kRightPairs;
            const int base = e + ch;
            for (size_t p = 0; p < pairs.size(); ++p)
            {
                // Both indices keep the channel's parity because 6 times any table value is even,
                // so each channel's allpasses only touch that channel's entries.
                const int a = (base - kEntriesPerStep * pairs[p].a) & kLineMask;
                const int b = (base - kEntriesPerStep * pairs[p].b) & kLineMask;
                const double t = l[a] - kAllpassGain * l[b];
                l[a] = t;
                l[b] += kAllpassGain * t;
                // The tapped entry sits two entries before b, which is the same channel one frame
                // earlier.
                if (kIsOutputTap[p])
                    tapSum[ch] += l[(b - 2) & kLineMask];
            }
        }

        // One-pole low-passes on the delayed entries; with d = 1 they follow the line directly.
        dampLeft = d * l[(e + kFeedbackLeftOffset) & kLineMask] + (1.0 - d) * dampLeft;
        dampRight = d * l[(e + kFeedbackRightOffset) & kLineMask] + (1.0 - d) * dampRight;

        const double x = left[i];
        // In the cross feedback, the left entry takes the damped right signal and the right entry
        // the damped left one, each plus the same mono input.
        l[e] = g * dampRight + x;
        l[e + 1] = g * dampLeft + x;

        // The taps are crossed too: the right channel's taps feed the left output and the left
        // channel's taps feed the right.
        double wetLeft = kTapLevel * tapSum[1] + dampLeft;
        double wetRight = kTapLevel * tapSum[0] + dampRight;
        // A one-pole low-pass is subtracted from the wet signal, leaving a high-pass; a larger k
        // removes more of the low end.
        highLeft = (1.0 - k) * highLeft + k * wetLeft;
        wetLeft -= highLeft;
        highRight = (1.0 - k) * highRight + k * wetRight;
        wetRight -= highRight;

        left[i] = (float) (x * dryGain + mix * wetLeft);
        right[i] = (float) (right[i] * dryGain + mix * wetRight);
    }
}
} // namespace solvane
