#include "engine/WaveTables.h"

#include "engine/ResidentBlock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace solvane
{
namespace
{
constexpr double kNoteZeroHz = 8.175798915643709;
constexpr double kSemitone = 1.0594630943592953;
// Highest harmonic frequency a saw zone may reach, in Hz.
constexpr double kHarmonicCeilingHz = 17000.0;
// Scales the harmonic sum so the saw spans -1..+1.
constexpr double kSawScale = -0.636619772367582;
// The top four harmonics fade out instead of stopping abruptly.
constexpr double kTaper[4] = { 0.8, 0.6, 0.4, 0.2 };
constexpr double kTwoPi = 6.283185307179586476925286766559;

std::unique_ptr<WaveTables>& storage()
{
    static std::unique_ptr<WaveTables> tables;
    return tables;
}
std::atomic<bool> built { false };
} // namespace

int WaveTables::zoneForNote (int noteIndex) noexcept
{
    return std::clamp ((noteIndex * kZones) / kNotes, 0, kZones - 1);
}

double WaveTables::noteFrequency (int noteIndex) noexcept
{
    return kNoteZeroHz * std::pow (kSemitone, (double) noteIndex);
}

int WaveTables::harmonicsForZone (int zone) noexcept
{
    return (int) (kHarmonicCeilingHz / noteFrequency (zoneNote (zone)));
}

void WaveTables::buildShared()
{
    if (built.load (std::memory_order_acquire))
        return;
    // Allocated once and kept for the life of the process: voices of any
    // instance may read it until the module is unloaded.
    storage() = create();
    built.store (true, std::memory_order_release);
}

// Rounded up to one huge page: the 0.8 MB more costs less than faulting in
// 300 small pages one by one, once per process.
void* WaveTables::operator new (std::size_t bytes)
{
    return ResidentBlock::allocate (std::max (bytes, ResidentBlock::kHugePageSize));
}

void WaveTables::operator delete (void* p, std::size_t bytes) noexcept
{
    ResidentBlock::deallocate (p, std::max (bytes, ResidentBlock::kHugePageSize));
}

std::unique_ptr<WaveTables> WaveTables::create()
{
    // Left uninitialised: build writes every entry.
    auto tables = std::unique_ptr<WaveTables> (new WaveTables);
    tables->build();
    return tables;
}

bool WaveTables::isBuilt() noexcept
{
    return built.load (std::memory_order_acquire);
}

const WaveTables& WaveTables::shared() noexcept
{
    return *storage();
}

void WaveTables::build()
{
    for (int i = 0; i < kNotes; ++i)
        frequency[(size_t) i] = noteFrequency (i);

    for (int k = 0; k < kLength; ++k)
        sine[(size_t) k] = std::sin (kTwoPi * k / kLength);

    // sin(h * 2 pi k / 4096) is the sine table at (h * k) mod 4096, so every
    // harmonic is a table read. The zones share the plain part of the sum: the
    // running sum over h grows once up to the richest zone, and each zone takes
    // it when h reaches its own taper, then adds its four tapered harmonics.
    int harmonics[kZones];
    int maxPlain = 0;
    for (int z = 0; z < kZones; ++z)
    {
        harmonics[z] = harmonicsForZone (z);
        maxPlain = std::max (maxPlain, harmonics[z] - 5);
    }

    std::array<double, kLength> running {};
    auto addHarmonic = [this] (std::array<double, kLength>& dst, int h, double weight) {
        const double gain = weight / h;
        for (int k = 0; k < kLength; ++k)
            dst[(size_t) k] += gain * sine[(size_t) ((h * k) & kMask)];
    };
    auto finishZone = [&] (int z) {
        auto& table = saw[(size_t) z];
        const int H = harmonics[z];
        if (H <= 1)
        {
            table.fill (0.0);
            return;
        }
        table = running;
        for (int t = 0; t < 4; ++t)
        {
            const int h = H - 4 + t;
            if (h >= 1)
                addHarmonic (table, h, kTaper[t]);
        }
        for (auto& v : table)
            v *= kSawScale;
    };

    // Zones whose plain part is empty (H <= 5) start from a zero sum.
    for (int z = 0; z < kZones; ++z)
        if (harmonics[z] - 5 <= 0)
            finishZone (z);
    for (int h = 1; h <= maxPlain; ++h)
    {
        addHarmonic (running, h, 1.0);
        for (int z = 0; z < kZones; ++z)
            if (harmonics[z] - 5 == h)
                finishZone (z);
    }

    for (int z = 0; z < kZones; ++z)
    {
        const auto& s = saw[(size_t) z];
        auto& q = square[(size_t) z];
        for (int k = 0; k < kLength; ++k)
            q[(size_t) k] = s[(size_t) k] - s[(size_t) ((k + kLength / 2) & kMask)];

        auto& t = triangle[(size_t) z];
        for (int k = 0; k < kLength; ++k)
        {
            if (k < 1024)
                t[(size_t) k] = 4.0 * k / kLength;
            else if (k < 3072)
                t[(size_t) k] = 1.0 - 4.0 * (k - 1024) / kLength;
            else
                t[(size_t) k] = 4.0 * (k - 3072) / kLength - 1.0;
        }
    }
}
} // namespace solvane
