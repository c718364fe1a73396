#pragma once

namespace solvane
{
// The tempo-synced LFO rates: one cycle lasts numerator/denominator beats.
// Built once per process, sorted slowest first, and never changed after: the
// tempo belongs to each instance (its TimeBase), and every reader passes it in.
struct TempoDivision
{
    int numerator;
    int denominator;
    const char* label;

    double beatsPerCycle() const noexcept { return (double) numerator / (double) denominator; }
    double rateHz (double tempo) const noexcept { return (tempo / 60.0) / beatsPerCycle(); }
};

class TempoDivisions
{
public:
    static constexpr int kCount = 53;
    static constexpr double kDefaultBpm = 120.0;

    static const TempoDivision* table() noexcept; // kCount entries, sorted
    // The first division (slowest first) whose rate at bpm is at least rateHz,
    // else the fastest.
    static const TempoDivision& lookup (double rateHz, double bpm) noexcept;
    // The same at the default tempo.
    static const TempoDivision& lookup (double rateHz) noexcept { return lookup (rateHz, kDefaultBpm); }
};
} // namespace solvane
