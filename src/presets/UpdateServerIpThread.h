#pragma once
#include "presets/PresetsPageThread.h"

// Finds the preset server: asks the address lookup page for its host, then
// fetches its public key. Succeeds only when a key came back.
class UpdateServerIpThread : public PresetsPageThread
{
public:
    explicit UpdateServerIpThread (PresetLibraryHost& instance);
    ~UpdateServerIpThread() override;

    void run() override;
};
