/*
 * Fetches one result page of preset descriptions on a worker thread. A server client built from
 * the stored email and password lists them by search text, category bits and offset. Any failure
 * leaves succeeded false with a message for the page.
 */
#include "presets/ListPresetThread.h"

#include "presets/PresetServerClient.h"

ListPresetThread::ListPresetThread (PresetLibraryHost& p, const juce::String& search, int offset)
    : PresetsPageThread ("list preset thread", p, true), searchText (search.toStdString()), listOffset (offset)
{
}

ListPresetThread::~ListPresetThread()
{
    // The fields go with this object: run() must have returned first.
    stopAndWaitForEnd();
}

void ListPresetThread::run()
{
    beginExchange();
    try
    {
        PresetServerClient client (readEmail(), readPassword());
        // categories is whatever setCategories stored before the thread started, 0 when it was
        // never called.
        result = client.listPresets (searchText, categories, listOffset);
        if (result.empty())
        {
            // An empty result page counts as an error.
            errorMessage = "error getting presets from server";
            succeeded = false;
        }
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
        // Any other exception is reported as a connection problem, without its own text.
        errorMessage = "problem connecting to server";
    }
    endExchange();
}
