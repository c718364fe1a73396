#pragma once
#include "core/Relaxed.h"
#include "engine/ResidentBlock.h"

#include <array>
#include <cstddef>

namespace solvane
{
class Lfo;

// A voice's modulation matrix: up to five sources summed into twenty
// destination rows at one value per 8 samples. A row is evaluated the first
// time something asks for it in a block, and only when one of its amount cells
// is above 0; otherwise its users keep their unmodulated values.
class ModulationRouter
{
public:
    static constexpr int kRows = 20;
    static constexpr int kSources = 10;
    static constexpr int kSlotSize = 8;

    enum Row
    {
        kLevel = 0,
        kPitch = 1,
        kNoise = 2,
        kOsc1Level = 3,
        kOsc2Level = 4,
        kOsc3Level = 5,
        kOsc4Level = 6,
        kOsc1Pitch = 7,
        kOsc2Pitch = 8,
        kOsc3Pitch = 9,
        kOsc4Pitch = 10,
        kOsc1Pwm = 11,
        kOsc2Pwm = 12,
        kCutoff = 13,
        kResonance = 14,
        kFilterEffect = 15
    };

    // Amount of source s on row r lives at parameter firstCell + r + 20 s.
    static constexpr int kFirstCell = 570;
    static constexpr double kVelocityScale = 1.5;
    static constexpr double kPwmRowScale = 0.49;

    ModulationRouter();

    // ampEnvelope: one value per 8 samples; filterEnvelope: one per 16.
    void link (const ParameterValue* parameters, const double* const* ampEnvelope, const double* const* filterEnvelope,
               const double* rawVelocity) noexcept;
    void setLfoSources (const Lfo* lfo1, const Lfo* lfo2) noexcept
    {
        lfoSource[0] = lfo1;
        lfoSource[1] = lfo2;
        lfoSlotsInside.fill (-1);
    }
    const Lfo* getLfoSource (int i) const noexcept { return lfoSource[(std::size_t) i]; }

    // Sizes the rows for blocks of up to maxBlock samples (outside the steady state).
    void prepare (int maxBlock);
    int getCapacity() const noexcept { return capacity; }

    // n samples; masterOffset is where the block starts inside the host block,
    // which is where the master LFO buffers must be read.
    void beginBlock (int n, int masterOffset) noexcept;

    // The row's values for this block (one per 8 samples), or nullptr when
    // the row is not modulated.
    const double* row (int r) noexcept;
    bool isActive (int r) const noexcept;

private:
    void evaluate (int r) noexcept;
    const double* lfoSlots (int source, int slots, int& inside) noexcept;
    const double* filterSlots (int slots) noexcept;

    const ParameterValue* parameters = nullptr;
    const double* const* ampEnvelope = nullptr;
    const double* const* filterEnvelope = nullptr;
    const double* rawVelocity = nullptr;
    std::array<const Lfo*, 2> lfoSource { { nullptr, nullptr } };

    int capacity = 0;
    int blockLength = 0;
    int offset = 0;
    // Twenty rows of 48 voices come to about a megabyte, every page of it
    // backed once the router is prepared.
    ResidentVector<double> storage;
    // Each LFO's value at the start of every slot, gathered once per block for
    // all rows: the buffers hold one value per sample, so reading them at slot
    // steps touches a new cache line for every value.
    ResidentVector<double> lfoSlotValues;
    std::array<int, 2> lfoSlotsInside { { -1, -1 } };
    // The filter envelope's value for every slot (it holds one per two),
    // spread once per block for all rows.
    ResidentVector<double> filterSlotValues;
    bool filterSlotsReady = false;
    // What velocity's constant term multiplies, so every term is read per slot.
    ResidentVector<double> ones;
    std::array<bool, kRows> evaluated {};
    std::array<bool, kRows> active {};
};
} // namespace solvane
