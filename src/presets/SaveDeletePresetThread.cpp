#include "presets/SaveDeletePresetThread.h"

#include "plugin/PluginProcessor.h"
#include "presets/PresetServerClient.h"

namespace
{
constexpr const char* kBadCredentialsReply = "bad email";
} // namespace

SaveDeletePresetThread::SaveDeletePresetThread (ZuviDevi2AudioProcessor& p, const PresetMetaData& d, Mode m, bool current)
    : PresetsPageThread ("save preset thread", p, false), description (d), mode (m), useCurrentState (current)
{
}

SaveDeletePresetThread::~SaveDeletePresetThread()
{
    signalAndWaitForEnd();
}

void SaveDeletePresetThread::run()
{
    beginExchange();
    try
    {
        if (mode == save)
            processor.checkSplinePoints();
        PresetServerClient client (readEmail(), readPassword());

        juce::MemoryBlock bytes;
        if (useCurrentState)
            processor.getStateInformation (bytes);
        else
            processor.readCachedPreset (description, bytes);

        const bool stored = mode == save ? client.uploadPreset (bytes.getData(), bytes.getSize(), description)
                                         : client.deletePreset (description);
        if (stored && ! client.connectionFailed)
            succeeded = true;
        if (! succeeded)
            errorMessage = "error saving preset";
    }
    catch (const RequestResponseError& e)
    {
        succeeded = false;
        if (e.text() == kBadCredentialsReply)
            errorMessage = "wrong email or password";
    }
    catch (...)
    {
        succeeded = false;
        errorMessage = describeCurrentException();
    }
    endExchange();
}
