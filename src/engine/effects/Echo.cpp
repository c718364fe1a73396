/*
 * Runs a stereo feedback delay. Each channel writes its input plus the fed-back signal ahead of
 * its read slot by that channel's delay, and adds the value it reads to the dry sample at the wet
 * level. configure() may run on any thread: it only stores values into Relaxed fields, which
 * process() copies once per block. The lines themselves are written only by process() and reset().
 */
#include "engine/effects/Echo.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kBeatsPerTimeUnit = 2.0;     // parameter 28 = 1 is two beats
constexpr double kStereoSpread = 0.05;        // stereo 1 moves each side by 5 %
constexpr double kMinimumDelayDivisor = 64.0; // shortest delay: 1/64 of a beat
constexpr double kMinTempo = 0.01, kMaxTempo = 16.0;
constexpr double kFullFeedback = 0.99; // a feedback of 1 would never die away
constexpr int kColourInterval = 8;     // the colour moves every 8th line index
constexpr double kColourGlide = 0.005, kColourRetain = 0.995;
constexpr double kBrightFloor = 0.25, kBrightSlope = 0.75;

// True when every one of the n samples compares equal to zero. -0 counts as zero too, so a block
// of -0 takes the silent path and comes out as +0.
bool silent (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}
} // namespace

Echo::Echo() : lineMemory (2 * sizeof (double) * kLineLength)
{
    lines[0] = lineMemory.doubles();
    lines[1] = lines[0] + kLineLength;
}

// NaN and values outside [0, 1] give no feedback at all; inside the range, 0.5 stays 0.5 and 1
// becomes 0.99.
double Echo::feedbackFor (double p) noexcept
{
    if (! (p >= 0.0 && p <= 1.0))
        return 0.0;
    // The documented limit is [0, 0.99]; exactly 1 is the usual way to get there.
    return std::min (p, kFullFeedback);
}

void Echo::configure (const Settings& s, double sampleRate, double beatsPerSecond) noexcept
{
    if (! (beatsPerSecond >= kMinTempo && beatsPerSecond <= kMaxTempo))
        beatsPerSecond = kDefaultBeatsPerSecond;

    // Example: time 0.5 at 44.1 kHz and 2 beats per second gives 2 x 0.5 x 44100 / 2 = 22050
    // samples. Stereo 0.05 then puts the sides at 21995 and 22105, and the floor is ceil(44100 /
    // 128) = 345.
    const double length = kBeatsPerTimeUnit * s.time * sampleRate / beatsPerSecond;
    const double offset = kStereoSpread * s.stereo * length;
    const double shortest = std::ceil (sampleRate / (kMinimumDelayDivisor * beatsPerSecond));
    delayLeft = (int) std::lround (std::max (length - offset, shortest));
    delayRight = (int) std::lround (std::max (length + offset, shortest));
    wet = s.mix;
    feedback = feedbackFor (s.feedback);
    colourTarget = s.colour;
    // Only a flag is set here, so a caller on another thread never writes the lines that the audio
    // thread is reading.
    if (! (s.mix >= kMinimumWet))
        clearRequested = true;
}

void Echo::clearLines() noexcept
{
    if (linesHoldSignal)
        for (auto& line : lines)
            std::fill (line, line + kLineLength, 0.0);
    linesHoldSignal = false;
    lowpass[0] = lowpass[1] = 0.0;
    writeIndex = 0;
}

void Echo::reset() noexcept
{
    clearRequested = false;
    clearLines();
    colour = 0.0;
}

void Echo::restart() noexcept
{
    colour = colourTarget;
    if (! linesHoldSignal && lowpass[0] == 0.0 && lowpass[1] == 0.0)
        writeIndex = 0;
}

void Echo::process (float* left, float* right, int n) noexcept
{
    if (clearRequested)
    {
        clearRequested = false;
        clearLines();
    }
    const double w = wet;
    if (! (w >= kMinimumWet))
        return;

    // Emptied lines and filters fed zeros on both channels stay empty and give
    // exactly +0: only the write index and the colour glide move. (With the
    // colour in [0, 1] and a finite wet level no factor can turn a zero into
    // -0 or a NaN.)
    const double fb = feedback, target = colourTarget;
    if (! linesHoldSignal && lowpass[0] == 0.0 && lowpass[1] == 0.0 && std::isfinite (w) && target >= 0.0 && target <= 1.0
        && colour >= 0.0 && colour <= 1.0 && silent (left, n) && silent (right, n))
    {
        int index = writeIndex;
        double c = colour;
        for (int i = 0; i < n; ++i)
        {
            if (++index == kLineLength)
                index = 0;
            if (index % kColourInterval == 0)
                c = kColourGlide * target + kColourRetain * c;
        }
        writeIndex = index;
        colour = c;
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    linesHoldSignal = true;
    // Negative delays count as 0 and longer ones wrap. With a delay of 0 the write lands on the
    // read slot, so the read returns the value just written.
    const int delays[2] = { std::max (0, delayLeft.get()) % kLineLength, std::max (0, delayRight.get()) % kLineLength };
    double c = colour;
    // c squared is the feedback lowpass coefficient, and 0.75 c + 0.25 is the share of unfiltered
    // signal written back. c = 0.5 gives 0.25 and 0.625; c = 1 writes the signal unfiltered.
    double cc = c * c, bright = kBrightSlope * c + kBrightFloor;
    float* channels[2] = { left, right };
    double* line[2] = { lines[0], lines[1] };
    int index = writeIndex;

    for (int i = 0; i < n; ++i)
    {
        if (++index == kLineLength)
            index = 0;
        // The glide steps on line indexes, not on position in the block, so block size never moves
        // the steps. Each step closes 0.5 % of the gap, so about 200 steps (1600 samples) bring it
        // to 1/e.
        if (index % kColourInterval == 0)
        {
            c = kColourGlide * target + kColourRetain * c;
            cc = c * c;
            bright = kBrightSlope * c + kBrightFloor;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            double* l = line[ch];
            const double x = channels[ch][i];
            const double v = fb * l[index] + x;
            lowpass[ch] = (1.0 - cc) * lowpass[ch] + cc * v;
            int to = index + delays[ch];
            if (to >= kLineLength)
                to -= kLineLength;
            l[to] = (1.0 - bright) * lowpass[ch] + bright * v;
            channels[ch][i] = (float) (x + w * l[index]);
        }
    }
    writeIndex = index;
    colour = c;
}
} // namespace solvane
