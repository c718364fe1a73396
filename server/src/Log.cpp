#include "Log.h"

#include "ServerClock.h"

#include <cstdio>
#include <mutex>

void logLine (const std::string& text)
{
    static std::mutex lock;
    const std::string line = serverclock::localTimeText() + " " + text + "\n";
    std::lock_guard<std::mutex> g (lock);
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}
