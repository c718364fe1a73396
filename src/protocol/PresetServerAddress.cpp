/*
 * Keeps where the preset server lives in one process-wide record: host, port, RSA public key text
 * and the lookup page. A single mutex guards the record. Each getter returns a copy and each
 * setter replaces one field. The build macros supply the starting values, and resetToBuildDefaults
 * restores them and clears the key. serverUrl reads the address and port under one lock, so the
 * URL never mixes two separate updates.
 */
#include "protocol/PresetServerAddress.h"

#include <mutex>

#ifndef SOLVANE_PRESET_SERVER_HOST
 #define SOLVANE_PRESET_SERVER_HOST "127.0.0.1"
#endif
#ifndef SOLVANE_PRESET_SERVER_PORT
 #define SOLVANE_PRESET_SERVER_PORT 8888
#endif
#ifndef SOLVANE_ADDRESS_LOOKUP_URL
 #define SOLVANE_ADDRESS_LOOKUP_URL "http://127.0.0.1:8888/solvaneKVServerAddress.php"
#endif

namespace presetservice
{
namespace
{
struct SharedServerState
{
    std::mutex lock;
    std::string address = SOLVANE_PRESET_SERVER_HOST;
    std::string publicKey;
    int port = SOLVANE_PRESET_SERVER_PORT;
    std::string lookupUrl = SOLVANE_ADDRESS_LOOKUP_URL;
};

// A function-local static is built on first use, and C++11 makes that initialisation thread-safe,
// so every function sees the same record whatever the static initialisation order across
// translation units.
SharedServerState& state()
{
    static SharedServerState s;
    return s;
}
} // namespace

std::string getServerAddress()
{
    std::lock_guard<std::mutex> g (state().lock);
    return state().address;
}

void setServerAddress (const std::string& host)
{
    std::lock_guard<std::mutex> g (state().lock);
    state().address = host;
}

std::string getServerPublicKey()
{
    std::lock_guard<std::mutex> g (state().lock);
    return state().publicKey;
}

void setServerPublicKey (const std::string& keyText)
{
    std::lock_guard<std::mutex> g (state().lock);
    state().publicKey = keyText;
}

int getServerPort()
{
    std::lock_guard<std::mutex> g (state().lock);
    return state().port;
}

void setServerPort (int port)
{
    std::lock_guard<std::mutex> g (state().lock);
    state().port = port;
}

std::string getAddressLookupUrl()
{
    std::lock_guard<std::mutex> g (state().lock);
    return state().lookupUrl;
}

void setAddressLookupUrl (const std::string& url)
{
    std::lock_guard<std::mutex> g (state().lock);
    state().lookupUrl = url;
}

std::string serverUrl (const std::string& path)
{
    std::lock_guard<std::mutex> g (state().lock);
    if (state().address.empty())
        return {};
    return "http://" + state().address + ":" + std::to_string (state().port) + path;
}

void resetToBuildDefaults()
{
    std::lock_guard<std::mutex> g (state().lock);
    state().address = SOLVANE_PRESET_SERVER_HOST;
    // The key is cleared and not reset to a macro, because no build default exists for it.
    state().publicKey.clear();
    state().port = SOLVANE_PRESET_SERVER_PORT;
    state().lookupUrl = SOLVANE_ADDRESS_LOOKUP_URL;
}
} // namespace presetservice
