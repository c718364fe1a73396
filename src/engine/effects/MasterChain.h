#pragma once
#include "core/DerivedSettings.h"
#include "core/Relaxed.h"
#include "core/TimeBase.h"
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/Echo.h"
#include "engine/effects/ReverbOne.h"
#include "engine/effects/ReverbTwo.h"
#include "engine/effects/Saturator.h"
#include "engine/effects/WarmEq.h"

#include <memory>

namespace solvane
{
// The effects between the summed voices and the output stage: chorus, warm eq,
// saturation, echo and one of the two reverbs. Owned by the processor, built
// with it; everything the audio path needs is allocated in the constructor or
// in prepare().
class MasterChain
{
public:
    // timeBase: the instance's rate (nullptr: 44.1 kHz); it must outlive the chain.
    MasterChain (ParameterValue* parameters, DerivedSettings* derived, const TimeBase* timeBase = nullptr);
    ~MasterChain();

    MasterChain (const MasterChain&) = delete;
    MasterChain& operator= (const MasterChain&) = delete;

    // prepareToPlay: effects learn the rate (the instance's time base already holds it).
    void prepare (double sampleRate, int maxBlockSize);

    // Echo timing from its parameters and the host tempo in beats per second.
    void configureEcho (double beatsPerSecond);
    // 1 selects the second reverb, 0 the first (from parameter 86).
    void recomputeReverbType() noexcept;
    int getReverbType() const noexcept { return reverbType; }
    // The running state of both reverbs is emptied before their next block.
    void clearReverbs() noexcept;
    void initialiseSelectedReverb();
    // Both saturators return to their initial state before their next block.
    void resetSaturators() noexcept;
    // Audio thread, at the host's transport start or jump (seconds: where the
    // host's timeline stands): the sweeps and glides that run on through
    // silence start from a place the timeline defines.
    void restartPhases (double seconds) noexcept;

    // Audio thread. stereo: both channels run their own chorus, eq and
    // saturator; mono: the left channel runs them and is copied to the right.
    void process (float* left, float* right, int n, bool stereo) noexcept;

    const ChorusUnit& getChorus (int channel) const noexcept { return channel == 0 ? chorusLeft : chorusRight; }
    const Saturator& getSaturator (int channel) const noexcept { return channel == 0 ? saturatorLeft : saturatorRight; }
    const Echo& getEcho() const noexcept { return echo; }
    const ReverbOne& getReverbOne() const noexcept { return *reverbOne; }
    const ReverbTwo& getReverbTwo() const noexcept { return *reverbTwo; }

private:
    void setUpReverbOne() noexcept;
    ChorusUnit::Settings chorusSettings() const noexcept;

    ParameterValue* parameters;
    DerivedSettings* derived;
    const TimeBase* timeBase;
    Relaxed<int> reverbType { 0 };

    ChorusUnit chorusLeft { ChorusUnit::kLeftScale };
    ChorusUnit chorusRight { ChorusUnit::kRightScale };
    WarmEq eqLeft, eqRight;
    Saturator saturatorLeft, saturatorRight;
    Echo echo;
    std::unique_ptr<ReverbOne> reverbOne;
    std::unique_ptr<ReverbTwo> reverbTwo;
};
} // namespace solvane
