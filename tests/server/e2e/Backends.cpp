/*
 * Keeps one Backend per storage name for the whole run in a function-local map, creating each on
 * first request. Creation makes a temporary SQLite folder or PostgreSQL instance, adds both test
 * accounts directly to that storage, then starts a preset server on it with rate limiting off.
 * connectClient points the process-wide client settings at that server and fetches its key;
 * releaseAll destroys every Backend.
 */
#include "Backends.h"

#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <map>
#include <stdexcept>

namespace
{
std::map<std::string, std::unique_ptr<Backend>>& backends()
{
    static std::map<std::string, std::unique_ptr<Backend>> all;
    return all;
}
} // namespace

Backend::~Backend()
{
    // The server is stopped before the storage it uses is removed.
    server.reset();
    postgres.reset();
    sqliteFolder.reset();
}

Backend& Backend::get (const std::string& name)
{
    // operator[] inserts an empty slot on first use. If creation throws, the slot stays null, so a
    // later call tries again.
    auto& slot = backends()[name];
    if (slot != nullptr)
        return *slot;

    auto b = std::make_unique<Backend>();
    if (name == "sqlite")
    {
        b->sqliteFolder = std::make_unique<TemporaryFolder> ("solvane-presets");
        b->storageUrl = "sqlite://" + b->sqliteFolder->path() + "/presets.db";
    }
    else if (name == "postgresql")
    {
        b->postgres = std::make_unique<TemporaryPostgres>();
        b->storageUrl = b->postgres->url();
    }
    else
    {
        throw std::invalid_argument ("unknown back end " + name);
    }
    PresetServerProcess::addUser (b->storageUrl, kAnn, kAnnPassword);
    PresetServerProcess::addUser (b->storageUrl, kBob, kBobPassword);
    b->server = std::make_unique<PresetServerProcess> (b->storageUrl, std::vector<std::string> { "--rate-limit", "0" });
    slot = std::move (b);
    return *slot;
}

void Backend::releaseAll()
{
    backends().clear();
}

void Backend::connectClient() const
{
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (server->port());
    if (! PresetServerClient::fetchServerPublicKey())
        throw std::runtime_error ("no public key from the test server");
}
