#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A program started by a test: its standard error is collected line by line,
// its standard input can be fed once. Stopped with SIGTERM (then SIGKILL) on
// destruction; only this process is ever signalled.
class ChildProcess
{
public:
    ChildProcess (const std::vector<std::string>& argv, const std::string& standardInput = {});
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    pid_t pid() const noexcept { return child; }

    // Waits until a line of standard error contains `needle`; returns that
    // line, or the empty text after the timeout or when the process ended.
    std::string waitForLine (const std::string& needle, std::chrono::milliseconds timeout);
    std::string errorOutput() const;
    std::string standardOutput() const;

    // Sends SIGTERM and waits; returns the exit status (or -1).
    int stop();
    // Waits for the process to end by itself; returns its exit code.
    int wait();

    // Runs a program to its end; returns its exit code, fills output.
    static int run (const std::vector<std::string>& argv, const std::string& standardInput, std::string& output);

private:
    void readPipe (int fd, bool isError);

    pid_t child = -1;
    int status = -1;
    bool ended = false;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::string errText, outText;
    bool errClosed = false;
    std::thread errReader, outReader;
};

// A TCP port nobody listens on right now (bound once and released).
int findFreePort();
