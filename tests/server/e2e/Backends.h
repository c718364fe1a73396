#pragma once
#include "support/PresetServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TemporaryPostgres.h"

#include <memory>
#include <string>

// One storage with a running preset server and two accounts, made the first
// time a test of that back end asks for it and kept for the whole run.
struct Backend
{
    std::string storageUrl;
    std::unique_ptr<TemporaryPostgres> postgres;
    std::unique_ptr<TemporaryFolder> sqliteFolder;
    std::unique_ptr<PresetServerProcess> server;

    static constexpr const char* kAnn = "ann.lee@example.org";
    static constexpr const char* kAnnPassword = "ann's secret";
    static constexpr const char* kBob = "bob@example.org";
    static constexpr const char* kBobPassword = "b0b-Pa55";

    ~Backend();

    // "sqlite" or "postgresql".
    static Backend& get (const std::string& name);
    static void releaseAll();

    // Points the process-wide client state at this back end's server and
    // fetches its public key.
    void connectClient() const;
};
