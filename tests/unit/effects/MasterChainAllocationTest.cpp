#include "engine/effects/MasterChain.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

// The test binary's global allocation counter (tests/unit/core/AllocationTest.cpp
// replaces operator new and counts on the thread that switches it on).
namespace allocation
{
extern thread_local bool counting;
extern std::atomic<long> count;
} // namespace allocation

namespace solvane
{
namespace
{
using namespace effecttest;

long allocationsDuring (const std::function<void()>& work)
{
    allocation::count = 0;
    allocation::counting = true;
    work();
    allocation::counting = false;
    return allocation::count.load();
}

TEST (MasterChainRealTime, TheCounterSeesAllocations)
{
    // Guards the test below against a counter that never counts. (A plain
    // new-expression whose result is unused may be optimised away.)
    const long seen = allocationsDuring ([] { ::operator delete (::operator new (16)); });
    EXPECT_EQ (seen, 1);
}

TEST (MasterChainRealTime, ProcessAllocatesNothingWithEveryEffectOn)
{
    RateFor rate (48000.0);
    auto parameters = defaultParameters();
    DerivedSettings derived;
    derived.parameters = parameters.data();
    MasterChain chain (parameters.data(), &derived, &rate);
    constexpr int block = 512;
    chain.prepare (48000.0, block);

    for (const int i : { param::chorusMix, param::chorusMod, param::chorusRate, param::chorusTime, param::echoMix,
                         param::echoFeedback, param::reverbMix, param::reverbSize, param::saturation })
        parameters[(size_t) i] = 0.7;
    parameters[param::eqLow] = 1.0;
    parameters[param::eqMid] = 0.2;
    parameters[param::eqHigh] = 0.8;
    parameters[param::reverbColour] = 0.9;
    chain.configureEcho (2.0);

    auto left = noise (block, 0.8f, 1), right = noise (block, 0.8f, 2);
    for (const double reverbType : { 0.0, 0.01 })
        for (int type = 0; type < Saturator::kNumTypes; ++type)
            for (const bool stereo : { true, false })
            {
                parameters[param::reverbType] = reverbType;
                parameters[param::saturationType] = 0.01 * type;
                chain.recomputeReverbType();
                chain.clearReverbs();
                chain.initialiseSelectedReverb();
                chain.resetSaturators();
                const long allocations = allocationsDuring ([&] {
                    for (int b = 0; b < 20; ++b)
                        chain.process (left.data(), right.data(), block, stereo);
                });
                EXPECT_EQ (allocations, 0) << "reverb " << reverbType << " saturator " << type << " stereo " << stereo;
            }

    // A block longer than prepared for is worked through in pieces.
    std::vector<float> longLeft (8192, 0.1f), longRight (8192, 0.1f);
    EXPECT_EQ (allocationsDuring ([&] { chain.process (longLeft.data(), longRight.data(), 8192, true); }), 0);
}
} // namespace
} // namespace solvane
