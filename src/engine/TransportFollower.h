#pragma once

namespace solvane
{
// Where the host's transport stands at the start of a block, as far as the
// host said. A block without it runs at 120 beats per minute, not playing.
struct HostTime
{
    bool known = false;  // the host reported a position at all
    bool hasBpm = false; // ... and a tempo in it
    double bpm = 0.0;
    double ppq = 0.0; // 0 when the host gave no position in beats
    bool playing = false;
    bool hasPpq = true;      // false: the host gave no beats (ppq is not its own)
    bool hasSeconds = false; // the host gave its place in time:
    double seconds = 0.0;    // ... this far along its timeline
};

// The host's transport as the engine follows it from block to block. Hosts
// leave things out (an LV2 host sends its position only when it changes, some
// hosts send no tempo in some blocks): what was last said holds, and a playing
// transport moves on by the samples played. A start of playback and a jump
// while playing are what the engine restarts its running phases on, so a
// project renders the same from the same place whatever came before.
class TransportFollower
{
public:
    static constexpr double kDefaultBpm = 120.0;
    // A playing position that lands further than this from where the last
    // block left it is a jump (a loop, a locate); closer is the host's rounding.
    static constexpr double kJumpSeconds = 0.001;

    struct Block
    {
        bool known = false;       // the host has ever told us anything
        bool bpmKnown = false;    // ... including a tempo
        bool playing = false;     // as last reported
        bool restart = false;     // playback started, or jumped, at this block
        double bpm = kDefaultBpm; // the last tempo the host gave
        double seconds = 0.0;     // where this block starts
        double beats = 0.0;       // the same place in quarter notes
    };

    // Once per block of n samples at sampleRate; time may be nullptr (no play
    // head). Returns the transport at the start of the block.
    Block follow (const HostTime* time, int n, double sampleRate) noexcept;

private:
    Block last;
    double nextSeconds = 0.0, nextBeats = 0.0; // where the coming block starts when nothing jumps
};
} // namespace solvane
