#pragma once
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <memory>
#include <string>
#include <vector>

// The real solvane-preset-server on 127.0.0.1 with its SQLite storage in a
// folder of the test, started on a free port without a request rate limit.
class TestServer
{
public:
    static constexpr const char* kAnn = "ann.lee@example.org";
    static constexpr const char* kAnnPassword = "ann's secret";
    static constexpr const char* kBob = "bob@example.org";
    static constexpr const char* kBobPassword = "b0b-Pa55";

    // Creates the storage with the two accounts (once per folder) and starts serving.
    explicit TestServer (const std::string& storageFolder, const std::vector<std::string>& extraArguments = {});
    ~TestServer();

    int port() const noexcept { return listenPort; }
    std::string storageUrl() const { return storage; }
    std::string lookupUrl() const;
    std::string log() const;

    // Freezes the server process: it accepts connections but answers nothing
    // until resume(). Only this process is signalled.
    void pause();
    void resume();
    // Stops serving; the storage stays for a later start.
    void stop();
    bool isRunning() const noexcept { return process != nullptr; }

    // Points the plug-in's process-wide client state at this server (address
    // lookup page, host and port) and clears the public key.
    void pointClientsHere() const;
    // And fetches the key, as the address worker would.
    void connectClients() const;

    // Points the client state at a loopback port nobody listens on.
    static void pointClientsAtNothing();

private:
    static void addUser (const std::string& storageUrl, const std::string& email, const std::string& password);

    std::string storage;
    std::vector<std::string> arguments;
    std::unique_ptr<ChildProcess> process;
    int listenPort = 0;
    bool paused = false;
};
