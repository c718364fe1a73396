#include "presets/SaveDeletePresetThread.h"

#include "host/PresetLibraryHost.h"
#include "presets/PresetCache.h"
#include "presets/PresetServerClient.h"

namespace
{
constexpr const char* kBadCredentialsReply = "bad email";
} // namespace

SaveDeletePresetThread::SaveDeletePresetThread (PresetLibraryHost& p, const PresetMetaData& d, Mode m, bool current)
    : PresetsPageThread ("save preset thread", p, false), description (d), mode (m), useCurrentState (current)
{
    // The sound is read here, on the message thread, which is where the
    // comments field and a capture write the program: the upload is the sound
    // of the moment the user saved, and the thread never reads the program
    // while those change it.
    if (mode != save)
        return;
    p.checkSplinePoints();
    if (useCurrentState)
        p.getStateInformation (bytes);
    else
        PresetCache (p).readCachedPreset (description, bytes);
}

SaveDeletePresetThread::~SaveDeletePresetThread()
{
    // The fields go with this object: run() must have returned first.
    stopAndWaitForEnd();
}

void SaveDeletePresetThread::run()
{
    beginExchange();
    try
    {
        PresetServerClient client (readEmail(), readPassword());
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
    SOLVANE_RETHROW_THREAD_CANCELLATION
    catch (...)
    {
        succeeded = false;
        errorMessage = describeCurrentException();
    }
    endExchange();
}
