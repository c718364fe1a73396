#include "engine/effects/MasterChain.h"

#include "core/ParameterIds.h"

#include <algorithm>

namespace solvane
{
MasterChain::MasterChain (ParameterValue* p, DerivedSettings* d) : parameters (p), derived (d)
{
    recomputeReverbType();
}

MasterChain::~MasterChain() = default;

void MasterChain::prepare (double, int) {}

void MasterChain::configureEcho (double) {}

void MasterChain::recomputeReverbType() noexcept
{
    reverbType = decodeChoiceFloat (parameters[param::reverbType]) == 1 ? 1 : 0;
}

void MasterChain::clearReverbs() noexcept {}

void MasterChain::initialiseSelectedReverb() {}

void MasterChain::resetSaturators() noexcept {}

void MasterChain::process (float* left, float* right, int n, bool stereo) noexcept
{
    if (! stereo)
        std::copy (left, left + n, right);
}
} // namespace solvane
