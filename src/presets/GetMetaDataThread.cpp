#include "presets/GetMetaDataThread.h"

#include "presets/PresetServerClient.h"

GetMetaDataThread::GetMetaDataThread (PresetLibraryHost& p)
    : PresetsPageThread ("GetMetaDataThread", p, true), metaData (std::make_shared<PresetMetaData> (makeEmptyPresetMetaData()))
{
}

GetMetaDataThread::~GetMetaDataThread()
{
    // The fields go with this object: run() must have returned first.
    stopAndWaitForEnd();
}

void GetMetaDataThread::run()
{
    beginExchange();
    try
    {
        PresetServerClient client ({}, {});
        if (auto reply = client.askForMetaData())
            metaData = reply;
    }
    SOLVANE_RETHROW_THREAD_CANCELLATION
    catch (...)
    {
        // The server's version is a courtesy: no answer leaves it unknown.
    }
    endExchange();
}
