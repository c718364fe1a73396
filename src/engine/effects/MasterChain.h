#pragma once
#include "core/DerivedSettings.h"
#include "core/Relaxed.h"

namespace solvane
{
// The effects between the summed voices and the output stage: chorus, warm eq,
// saturation, echo and one of the two reverbs. Owned by the processor, built
// with it; everything the audio path needs is allocated in the constructor or
// in prepare().
class MasterChain
{
public:
    MasterChain (ParameterValue* parameters, DerivedSettings* derived);
    ~MasterChain();

    MasterChain (const MasterChain&) = delete;
    MasterChain& operator= (const MasterChain&) = delete;

    // prepareToPlay: effects learn the rate (the process-wide one is already set).
    void prepare (double sampleRate, int maxBlockSize);

    // Echo timing from its parameters and the host tempo in beats per second.
    void configureEcho (double beatsPerSecond);
    // 1 selects the second reverb, 0 the first (from parameter 86).
    void recomputeReverbType() noexcept;
    int getReverbType() const noexcept { return reverbType; }
    void clearReverbs() noexcept;
    void initialiseSelectedReverb();
    void resetSaturators() noexcept;

    // Audio thread. stereo: both channels run their own chorus, eq and
    // saturator; mono: the left channel runs them and is copied to the right.
    void process (float* left, float* right, int n, bool stereo) noexcept;

private:
    ParameterValue* parameters;
    DerivedSettings* derived;
    Relaxed<int> reverbType { 0 };
};
} // namespace solvane
