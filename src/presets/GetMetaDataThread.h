#pragma once
#include "protocol/PresetMetaData.h"
#include "presets/PresetsPageThread.h"

#include <memory>

// Asks the server for its own description, which carries the newest program
// version it offers. Always succeeds; the description stays zero-filled when
// the server did not answer.
class GetMetaDataThread : public PresetsPageThread
{
public:
    explicit GetMetaDataThread (PresetLibraryHost& instance);
    ~GetMetaDataThread() override;

    void run() override;

    std::shared_ptr<const PresetMetaData> getMetaData() const noexcept { return metaData; }

private:
    std::shared_ptr<PresetMetaData> metaData;
};
