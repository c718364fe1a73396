/*
 * Builds the tempo-synced divisions once, from a fixed list, and sorts them slowest first; table()
 * and lookup() both reach that one copy through shared(). lookup scans from the slowest and
 * returns the first division fast enough, so with this ordering it gives the slowest division
 * whose rate reaches the request.
 */
#include "engine/TempoDivisions.h"

#include <algorithm>
#include <array>

namespace solvane
{
namespace
{
struct Table
{
    std::array<TempoDivision, TempoDivisions::kCount> entries;

    Table()
    {
        // clang-format off
        static constexpr struct { int n, d; const char* label; } added[TempoDivisions::kCount] = {
            { 1, 64, "1/64" }, { 1, 48, "1/48" }, { 1, 32, "1/32" }, { 1, 16, "1/16" }, { 1, 12, "1/12" },
            { 1, 8, "1/8" }, { 1, 4, "1/4" }, { 1, 2, "1/2" }, { 1, 1, "1/1" }, { 2, 1, "2/1" },
            { 4, 1, "4/1" }, { 5, 1, "5/1" }, { 6, 1, "6/1" }, { 7, 1, "7/1" }, { 8, 1, "8/1" },
            { 9, 1, "9/1" }, { 10, 1, "10/1" }, { 11, 1, "11/1" }, { 12, 1, "12/1" }, { 13, 1, "13/1" },
            { 14, 1, "14/1" }, { 15, 1, "15/1" }, { 16, 1, "16/1" }, { 20, 1, "20/1" }, { 24, 1, "24/1" },
            { 32, 1, "32/1" }, { 48, 1, "48/1" }, { 64, 1, "64/1" }, { 3, 256, "3/256" }, { 3, 128, "3/128" },
            { 3, 64, "3/64" }, { 3, 32, "3/32" }, { 3, 16, "3/16" }, { 3, 8, "3/8" }, { 5, 8, "5/8" },
            { 3, 4, "3/4" }, { 5, 4, "5/4" }, { 3, 2, "3/2" }, { 3, 5, "3/5" }, { 3, 1, "3/1" },
            { 6, 4, "6/4" }, { 1, 3, "1/3" }, { 1, 5, "1/5" }, { 2, 3, "2/3" }, { 2, 5, "2/5" },
            { 4, 3, "4/3" }, { 5, 3, "5/3" }, { 8, 3, "8/3" }, { 8, 5, "8/5" }, { 16, 3, "16/3" },
            { 32, 3, "32/3" }, { 64, 3, "64/3" }, { 128, 3, "128/3" },
        };
        // clang-format on
        for (int i = 0; i < TempoDivisions::kCount; ++i)
            entries[(size_t) i] = { added[i].n, added[i].d, added[i].label };

        // Longest cycle first; equal lengths keep the order they were added in ("3/2" before "6/4").
        std::stable_sort (entries.begin(), entries.end(), [] (const TempoDivision& a, const TempoDivision& b) {
            // Descending beats per cycle puts 64/1 first and 3/256 (0.0117 beats) last.
            return a.beatsPerCycle() > b.beatsPerCycle();
        });
    }
};

const Table& shared()
{
    // Constructed on the first call to shared(); C++ makes concurrent first callers wait until it
    // is built.
    static const Table t;
    return t;
}
} // namespace

const TempoDivision* TempoDivisions::table() noexcept { return shared().entries.data(); }

const TempoDivision& TempoDivisions::lookup (double rateHz, double bpm) noexcept
{
    const auto& entries = shared().entries;
    // At 120 bpm a division runs at 2 / beatsPerCycle Hz, so asking for 1 Hz returns 2/1, the
    // first entry of at most 2 beats.
    for (auto& e : entries)
        if (e.rateHz (bpm) >= rateHz)
            return e;
    // Reached only when even 3/256 is slower than asked, for example above about 170.7 Hz at 120
    // bpm.
    return entries.back();
}
} // namespace solvane
