/*
 * Runs the preset server binary as a child process for end-to-end tests, and points the plug-in's
 * process-wide client settings at it. The constructor adds the two accounts only when the storage
 * folder has no database yet. It then starts the server on a port the system chooses and reads
 * that port back from the server's startup line, so the port is known only once construction ends.
 * pause and resume freeze and continue the process with SIGSTOP and SIGCONT, and stop resumes
 * first. The pointClients methods reset the client settings to build defaults, then write the
 * loopback host, port and lookup URL.
 */
#include "support/TestServer.h"

#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifndef SOLVANE_PRESET_SERVER_BINARY
 #error "SOLVANE_PRESET_SERVER_BINARY must name the server binary"
#endif

namespace
{
// A first start makes a 2048-bit key pair: seconds on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds (120);
constexpr const char* kLoopback = "127.0.0.1";
} // namespace

void TestServer::addUser (const std::string& storageUrl, const std::string& email, const std::string& password)
{
    std::string output;
    // The password is passed on standard input, ended by a newline; a nonzero exit code throws
    // with the command's captured output.
    const int rc = ChildProcess::run ({ SOLVANE_PRESET_SERVER_BINARY, "--storage", storageUrl, "user", "add", email },
                                      password + "\n", output);
    if (rc != 0)
        throw std::runtime_error ("user add failed: " + output);
}

TestServer::TestServer (const std::string& storageFolder, const std::vector<std::string>& extraArguments)
    : storage ("sqlite://" + storageFolder + "/presets.db"), arguments (extraArguments)
{
    // Accounts are added only while the database file is missing, so a second server over the same
    // folder reuses the stored accounts and presets instead of adding them again.
    if (! std::filesystem::exists (storageFolder + "/presets.db"))
    {
        addUser (storage, kAnn, kAnnPassword);
        addUser (storage, kBob, kBobPassword);
    }
    // Port 0 leaves the choice of port to the system; extra arguments follow these defaults.
    std::vector<std::string> argv { SOLVANE_PRESET_SERVER_BINARY, "--storage", storage, "--port", "0", "--rate-limit", "0" };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    process = std::make_unique<ChildProcess> (argv);
    const std::string line = process->waitForLine ("listening on ", kStartTimeout);
    // For a startup line ending in ":43817", the last colon leads to "43817" and listenPort
    // becomes 43817; an empty line or one without a colon throws with the server's error output.
    const auto colon = line.rfind (':');
    if (line.empty() || colon == std::string::npos)
        throw std::runtime_error ("the preset server did not start:\n" + process->errorOutput());
    listenPort = std::stoi (line.substr (colon + 1));
}

TestServer::~TestServer()
{
    stop();
}

std::string TestServer::lookupUrl() const
{
    return "http://" + std::string (kLoopback) + ":" + std::to_string (listenPort) + "/solvaneKVServerAddress.php";
}

std::string TestServer::log() const
{
    return process != nullptr ? process->errorOutput() : std::string();
}

void TestServer::pause()
{
    if (process != nullptr && ! paused)
    {
        ::kill (process->pid(), SIGSTOP);
        paused = true;
    }
}

void TestServer::resume()
{
    if (process != nullptr && paused)
    {
        ::kill (process->pid(), SIGCONT);
        paused = false;
    }
}

void TestServer::stop()
{
    // A paused process is continued first, so it is running when it is told to stop.
    resume();
    if (process != nullptr)
        process->stop();
    // Clearing the pointer makes isRunning false and log empty, so a second stop, as from the
    // destructor, does nothing.
    process.reset();
}

void TestServer::pointClientsHere() const
{
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress (kLoopback);
    presetservice::setServerPort (listenPort);
    presetservice::setAddressLookupUrl (lookupUrl());
}

void TestServer::connectClients() const
{
    pointClientsHere();
    if (! PresetServerClient::fetchServerPublicKey())
        throw std::runtime_error ("no public key from the test server");
}

void TestServer::pointClientsAtNothing()
{
    const int port = findFreePort();
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress (kLoopback);
    presetservice::setServerPort (port);
    // The lookup URL names the same dead port, so the address lookup fails as well as every
    // request.
    presetservice::setAddressLookupUrl ("http://" + std::string (kLoopback) + ":" + std::to_string (port)
                                        + "/solvaneKVServerAddress.php");
}
