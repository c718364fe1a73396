#pragma once

namespace solvane
{
// The tempo-synced LFO rates: one cycle lasts numerator/denominator beats.
// Built once per process, sorted slowest first; the host tempo is stored in
// every entry by the tempo resync.
struct TempoDivision
{
    int numerator;
    int denominator;
    const char* label;
    double bpm;

    double beatsPerCycle() const noexcept { return (double) numerator / (double) denominator; }
    double rateHz() const noexcept { return (bpm / 60.0) / beatsPerCycle(); }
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
};
} // namespace solvane
