#pragma once

namespace solvane
{
// The tempo-synced LFO rates: one cycle lasts numerator/denominator beats.
// Built once per process, sorted slowest first. The sound reads them at its own
// instance's tempo; the tempo stored in every entry is the one the editor shows
// (the latest any instance's host reported).
struct TempoDivision
{
    int numerator;
    int denominator;
    const char* label;
    double bpm;

    double beatsPerCycle() const noexcept { return (double) numerator / (double) denominator; }
    double rateHz() const noexcept { return rateHz (bpm); }
    double rateHz (double tempo) const noexcept { return (tempo / 60.0) / beatsPerCycle(); }
};

class TempoDivisions
{
public:
    static constexpr int kCount = 53;
    static constexpr double kDefaultBpm = 120.0;

    static TempoDivision* table() noexcept; // kCount entries, sorted
    static void setTempo (double bpm) noexcept;
    // The first division (slowest first) whose rate is at least rateHz, else the fastest.
    static const TempoDivision& lookup (double rateHz) noexcept;
    // The same at a given tempo.
    static const TempoDivision& lookup (double rateHz, double bpm) noexcept;
};
} // namespace solvane
