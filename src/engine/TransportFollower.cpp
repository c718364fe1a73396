#include "engine/TransportFollower.h"

#include <cmath>

namespace solvane
{
namespace
{
// Tempi hosts report for "none" (0) or by mistake fall outside this.
bool usableBpm (double bpm) noexcept { return bpm > 0.0 && bpm < 10000.0; }
} // namespace

TransportFollower::Block TransportFollower::follow (const HostTime* time, int n, double sampleRate) noexcept
{
    Block b = last;
    b.restart = false;
    b.seconds = nextSeconds;
    b.beats = nextBeats;

    if (time != nullptr && time->known)
    {
        b.known = true;
        if (time->hasBpm && usableBpm (time->bpm))
        {
            b.bpm = time->bpm;
            b.bpmKnown = true;
        }

        // The host's own place where it gives one; beats from seconds (or the
        // other way) at the tempo it plays.
        // A jump is measured in the host's own units: beats alone move
        // against seconds whenever the tempo changes.
        bool placed = true, jumped = false;
        double seconds = 0.0, beats = 0.0;
        if (time->hasSeconds && std::isfinite (time->seconds))
        {
            seconds = time->seconds;
            beats = time->hasPpq && std::isfinite (time->ppq) ? time->ppq : seconds * b.bpm / 60.0;
            jumped = std::fabs (seconds - nextSeconds) > kJumpSeconds;
        }
        else if (time->hasPpq && std::isfinite (time->ppq))
        {
            beats = time->ppq;
            seconds = beats * 60.0 / b.bpm;
            jumped = std::fabs (beats - nextBeats) > kJumpSeconds * b.bpm / 60.0;
        }
        else
        {
            placed = false;
        }

        if (time->playing)
            b.restart = ! last.playing || jumped;
        b.playing = time->playing;
        if (placed)
        {
            b.seconds = seconds;
            b.beats = beats;
        }
    }

    nextSeconds = b.seconds;
    nextBeats = b.beats;
    if (b.playing && n > 0 && sampleRate > 0.0)
    {
        const double played = n / sampleRate;
        nextSeconds += played;
        nextBeats += played * b.bpm / 60.0;
    }
    last = b;
    return b;
}
} // namespace solvane
