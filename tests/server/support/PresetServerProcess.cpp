/*
 * Starts the server binary as a child process on port 0 with a given storage, learns the port it
 * chose from its log, and builds URLs and account commands around that binary. The constructor
 * blocks until the listening line appears, while the static helpers run the binary once per
 * command rather than as a server.
 */
#include "PresetServerProcess.h"

#include <signal.h>

#include <stdexcept>

#ifndef SOLVANE_PRESET_SERVER_BINARY
 #error "SOLVANE_PRESET_SERVER_BINARY must name the server binary"
#endif

namespace
{
// The first start makes a 2048-bit key pair, which takes seconds on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds (120);
} // namespace

PresetServerProcess::PresetServerProcess (const std::string& storageUrl, const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> argv { binary(), "--storage", storageUrl, "--port", "0" };
    argv.insert (argv.end(), extraArguments.begin(), extraArguments.end());
    process = std::make_unique<ChildProcess> (argv);

    // An empty line means the text never came within the timeout; otherwise the port is the number
    // after the last colon, e.g. a line ending in ":40123" gives 40123.
    const std::string line = process->waitForLine ("listening on ", kStartTimeout);
    const auto colon = line.rfind (':');
    if (line.empty() || colon == std::string::npos)
        throw std::runtime_error ("the preset server did not start:\n" + process->errorOutput());
    listenPort = std::stoi (line.substr (colon + 1));
}

std::string PresetServerProcess::lookupUrl() const
{
    return "http://127.0.0.1:" + std::to_string (listenPort) + "/solvaneKVServerAddress.php";
}

int PresetServerProcess::runCommand (const std::string& storageUrl, const std::vector<std::string>& command, const std::string& input,
                                     std::string& output)
{
    std::vector<std::string> argv { binary(), "--storage", storageUrl };
    argv.insert (argv.end(), command.begin(), command.end());
    return ChildProcess::run (argv, input, output);
}

void PresetServerProcess::addUser (const std::string& storageUrl, const std::string& email, const std::string& password)
{
    std::string output;
    // The password goes to the command's standard input, ended by a line feed; a nonzero exit code
    // becomes an exception carrying the output.
    if (runCommand (storageUrl, { "user", "add", email }, password + "\n", output) != 0)
        throw std::runtime_error ("user add failed: " + output);
}

void PresetServerProcess::killNow()
{
    kill (process->pid(), SIGKILL);
    // Waiting reaps the killed child, so the process is gone when this returns.
    process->wait();
}

std::string& PresetServerProcess::binary()
{
    // A function-local static returned by reference: assigning through it changes the binary that
    // every later start and command uses.
    static std::string path = SOLVANE_PRESET_SERVER_BINARY;
    return path;
}
