#pragma once
#include <array>
#include <cstddef>
#include <memory>

namespace solvane
{
// The band-limited oscillator tables and note frequencies, built once per
// process and then only read. One cycle is 4096 entries; readers index with the
// integer part of a phase, no interpolation.
class WaveTables
{
public:
    static constexpr int kLength = 4096;
    static constexpr int kMask = kLength - 1;
    static constexpr int kZones = 12;
    static constexpr int kNotes = 128;

    using Table = std::array<double, kLength>;

    // Zone of a table lookup for note index n (MIDI note - 12): (n * 12) / 128,
    // limited to the zones that exist.
    static int zoneForNote (int noteIndex) noexcept;
    // Equal temperament, note 69 = 440 Hz.
    static double noteFrequency (int noteIndex) noexcept;
    // The note a zone's saw table was built for: (z * 128) / 12.
    static int zoneNote (int zone) noexcept { return (zone * 128) / 12; }
    // Number of harmonics the saw of a zone may hold.
    static int harmonicsForZone (int zone) noexcept;

    // Builds the process-wide tables; later calls do nothing. The engine calls
    // it under its construction lock, so no reader exists while it runs.
    static void buildShared();
    // A private set of tables, built now (for measuring the build).
    static std::unique_ptr<WaveTables> create();
    static bool isBuilt() noexcept;
    static const WaveTables& shared() noexcept;

    Table sine;
    std::array<Table, kZones> saw;
    std::array<Table, kZones> square;
    std::array<Table, kZones> triangle;
    std::array<double, kNotes> frequency;

    // 1.2 MB of tables: resident from the start, so building them writes into
    // memory the kernel mapped in one call instead of faulting in page by page.
    static void* operator new (std::size_t bytes);
    static void operator delete (void* p, std::size_t bytes) noexcept;

private:
    WaveTables() = default;
    void build();
};
} // namespace solvane
