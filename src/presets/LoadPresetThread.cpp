/*
 * Downloads one preset's bytes on a worker thread, using the worker's own copy of the row
 * description. Each failure becomes succeeded false with a message, and a server error naming an
 * empty preset becomes "bad preset".
 */
#include "presets/LoadPresetThread.h"

#include "presets/PresetServerClient.h"

namespace
{
// Compared with a RequestResponseError's text to tell an empty preset from other server errors.
constexpr const char* kEmptyPresetReply = "Preset is empty";
} // namespace

LoadPresetThread::LoadPresetThread (PresetLibraryHost& p, const PresetMetaData& d)
    : PresetsPageThread ("load preset thread", p, true), description (d)
{
}

LoadPresetThread::~LoadPresetThread()
{
    // The fields go with this object: run() must have returned first.
    stopAndWaitForEnd();
}

void LoadPresetThread::run()
{
    beginExchange();
    try
    {
        PresetServerClient client (readEmail(), readPassword());
        auto downloaded = client.downloadPreset (description, size);
        if (downloaded.has_value())
            bytes = std::move (*downloaded);
        // downloadPreset fills size, and it is tested before whether bytes came. So a non-positive
        // size reports an empty preset even when bytes were stored.
        if (size <= 0)
        {
            errorMessage = "empty preset from server";
            succeeded = false;
        }
        else if (! downloaded.has_value())
        {
            errorMessage = "failed to load preset form server";
            succeeded = false;
        }
    }
    catch (const RequestResponseError& e)
    {
        succeeded = false;
        errorMessage = e.text() == kEmptyPresetReply ? "bad preset" : "error loading preset";
    }
    catch (const UserPresentException& e)
    {
        succeeded = false;
        errorMessage = e.what();
    }
    SOLVANE_RETHROW_THREAD_CANCELLATION
    catch (...)
    {
        succeeded = false;
        // Unlike the list worker, unknown exceptions keep their own description here.
        errorMessage = describeCurrentException();
    }
    endExchange();
}
