/*
 * Runs the master effects on each block in a fixed order: chorus, eq and saturation per channel
 * (or on the left channel only, copied to the right in mono), then the stereo echo, then whichever
 * reverb reverbType selects. Most settings are read from the parameter array at each block. The
 * exceptions are what the echo and the first reverb take through configureEcho() and setup().
 * prepare() empties every stage and sets both reverbs up for the new rate, and restartPhases()
 * places the timeline-driven sweeps.
 */
#include "engine/effects/MasterChain.h"

#include "core/ParameterIds.h"
#include "core/TimeBase.h"

#include <algorithm>

namespace solvane
{
MasterChain::MasterChain (ParameterValue* p, DerivedSettings* d, const TimeBase* t)
    : parameters (p), derived (d), timeBase (t), reverbOne (std::make_unique<ReverbOne> (TimeBase::rateOf (t))),
      reverbTwo (std::make_unique<ReverbTwo>())
{
    chorusLeft.setTimeBase (t);
    chorusRight.setTimeBase (t);
    recomputeReverbType();
    const double rate = TimeBase::rateOf (timeBase);
    setUpReverbOne();
    reverbTwo->setup (rate);
    // The echo uses the default tempo of 2 beats per second until configureEcho() is called again.
    configureEcho (Echo::kDefaultBeatsPerSecond);
}

MasterChain::~MasterChain() = default;

void MasterChain::prepare (double sampleRate, int maxBlockSize)
{
    chorusLeft.prepare (maxBlockSize);
    chorusRight.prepare (maxBlockSize);
    // Tails recorded at another rate (or before a pause) would replay at the
    // wrong pitch and time: every stage starts from silence.
    chorusLeft.reset();
    chorusRight.reset();
    eqLeft.reset();
    eqRight.reset();
    saturatorLeft.reset();
    saturatorRight.reset();
    echo.reset();
    // This can reallocate the first reverb's rings when the new rate changes their length, and it
    // always empties them.
    reverbOne->prepare (sampleRate);
    reverbTwo->reset();
    reverbOne->setup (parameters[param::reverbSize], parameters[param::reverbColour], sampleRate);
    reverbTwo->setup (sampleRate);
}

void MasterChain::configureEcho (double beatsPerSecond)
{
    Echo::Settings s;
    s.mix = parameters[param::echoMix];
    s.time = parameters[param::echoTime];
    s.stereo = parameters[param::echoStereo];
    s.colour = parameters[param::echoColour];
    s.feedback = parameters[param::echoFeedback];
    echo.configure (s, TimeBase::rateOf (timeBase), beatsPerSecond);
}

void MasterChain::recomputeReverbType() noexcept
{
    // Any decoded choice other than 1 selects the first reverb.
    reverbType = decodeChoiceFloat (parameters[param::reverbType]) == 1 ? 1 : 0;
}

void MasterChain::clearReverbs() noexcept
{
    // Only flags are set here; ReverbOne empties itself at the start of its next process() call on
    // the audio thread.
    reverbOne->requestClear();
    reverbTwo->requestClear();
}

void MasterChain::setUpReverbOne() noexcept
{
    reverbOne->setup (parameters[param::reverbSize], parameters[param::reverbColour], TimeBase::rateOf (timeBase));
}

void MasterChain::initialiseSelectedReverb()
{
    if (reverbType == 1)
        reverbTwo->setup (TimeBase::rateOf (timeBase));
    else
        setUpReverbOne();
}

void MasterChain::resetSaturators() noexcept
{
    saturatorLeft.requestReset();
    saturatorRight.requestReset();
}

ChorusUnit::Settings MasterChain::chorusSettings() const noexcept
{
    const ParameterValue* p = parameters;
    ChorusUnit::Settings chorus;
    chorus.mix = p[param::chorusMix];
    chorus.modulation = p[param::chorusMod];
    chorus.rate = p[param::chorusRate];
    chorus.time = p[param::chorusTime];
    return chorus;
}

void MasterChain::restartPhases (double seconds) noexcept
{
    const auto chorus = chorusSettings();
    chorusLeft.restartAt (seconds, chorus);
    chorusRight.restartAt (seconds, chorus);
    echo.restart();
    saturatorLeft.restartIfQuiet();
    saturatorRight.restartIfQuiet();
    // The first reverb takes the position in samples: 2 s at 48 kHz is 96000.
    reverbOne->restartAt (seconds * TimeBase::rateOf (timeBase));
}

void MasterChain::process (float* left, float* right, int n, bool stereo) noexcept
{
    if (n <= 0)
        return;

    const ParameterValue* p = parameters;
    const auto chorus = chorusSettings();

    WarmEq::Settings eq;
    eq.low = p[param::eqLow];
    eq.mid = p[param::eqMid];
    eq.high = p[param::eqHigh];

    const double saturation = p[param::saturation];
    const int saturationType = decodeChoice (p[param::saturationType]);

    if (stereo)
    {
        chorusLeft.process (left, n, chorus, false);
        chorusRight.process (right, n, chorus, false);
        eqLeft.process (left, n, eq);
        eqRight.process (right, n, eq);
        saturatorLeft.process (left, n, saturation, saturationType);
        saturatorRight.process (right, n, saturation, saturationType);
    }
    else
    {
        chorusLeft.process (left, n, chorus, true);
        eqLeft.process (left, n, eq);
        saturatorLeft.process (left, n, saturation, saturationType);
        // In mono the right input is discarded and replaced by the processed left channel before
        // the echo.
        std::copy (left, left + n, right);
    }

    echo.process (left, right, n);

    const double mix = p[param::reverbMix];
    if (reverbType == 0)
        reverbOne->process (left, right, n, mix);
    else
        reverbTwo->process (left, right, n, mix, p[param::reverbSize], p[param::reverbColour]);
}
} // namespace solvane
