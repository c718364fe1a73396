#include "presets/UpdateServerIpThread.h"

#include "presets/PresetServerClient.h"

UpdateServerIpThread::UpdateServerIpThread (PresetLibraryHost& p)
    : PresetsPageThread ("UpdateServerIpThread", p, true)
{
}

UpdateServerIpThread::~UpdateServerIpThread()
{
    // The fields go with this object: run() must have returned first.
    stopAndWaitForEnd();
}

void UpdateServerIpThread::run()
{
    // Not spaced like the other exchanges: it is the first of every page.
    try
    {
        succeeded = PresetServerClient::lookUpServerAddress();
    }
    SOLVANE_RETHROW_THREAD_CANCELLATION
    catch (...)
    {
        succeeded = false;
    }
}
