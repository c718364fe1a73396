#include "presets/UpdateServerIpThread.h"

#include "presets/PresetServerClient.h"

UpdateServerIpThread::UpdateServerIpThread (ZuviDevi2AudioProcessor& p)
    : PresetsPageThread ("UpdateServerIpThread", p, true)
{
}

UpdateServerIpThread::~UpdateServerIpThread()
{
    signalAndWaitForEnd();
}

void UpdateServerIpThread::run()
{
    // Not spaced like the other exchanges: it is the first of every page.
    try
    {
        succeeded = PresetServerClient::lookUpServerAddress();
    }
    catch (...)
    {
        succeeded = false;
    }
}
