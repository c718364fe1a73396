#include "engine/SolvaneSynthesiser.h"

#include "core/ParameterIds.h"

namespace solvane
{
bool SolvaneSynthesiser::isStereo() const noexcept
{
    if (parameters == nullptr)
        return false;
    const int layers = 1 << juce::jlimit (0, 2, decodeChoiceFloat (parameters[param::unison]));
    return layers > 1;
}

void SolvaneSynthesiser::releaseAllVoices()
{
    const juce::ScopedLock sl (lock);
    for (auto* v : voices)
        if (v->isVoiceActive())
            v->stopNote (1.0f, true);
}
} // namespace solvane
