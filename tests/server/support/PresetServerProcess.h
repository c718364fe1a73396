#pragma once
#include "support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

// The real solvane-preset-server binary, started on 127.0.0.1 on a free port
// with the given storage.
class PresetServerProcess
{
public:
    PresetServerProcess (const std::string& storageUrl, const std::vector<std::string>& extraArguments = {});

    int port() const noexcept { return listenPort; }
    std::string log() const { return process->errorOutput(); }
    // True once a log line containing `needle` has arrived (the log comes
    // through a pipe, a moment after the server wrote it).
    bool waitForLog (const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds (10))
    {
        return ! process->waitForLine (needle, timeout).empty();
    }
    std::string lookupUrl() const;
    int stop() { return process->stop(); }
    // Ends the server at once, as a crash would (SIGKILL); returns once it is gone.
    void killNow();
    pid_t pid() const noexcept { return process->pid(); }

    // Runs the binary's account commands on a storage; returns the exit code.
    static int runCommand (const std::string& storageUrl, const std::vector<std::string>& command, const std::string& input,
                           std::string& output);
    static void addUser (const std::string& storageUrl, const std::string& email, const std::string& password);

    // The binary started; the build's own unless a benchmark names another
    // (to measure an older build the same way).
    static std::string& binary();

private:
    std::unique_ptr<ChildProcess> process;
    int listenPort = 0;
};
