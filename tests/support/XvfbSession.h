#pragma once
#include <string>
#include <sys/types.h>

// A private X display for the window tests: Xvfb on the first free display
// number with openbox managing it. Both are stopped by the destructor.
class XvfbSession
{
public:
    XvfbSession();
    ~XvfbSession();

    bool isRunning() const noexcept { return running; }
    const std::string& getError() const noexcept { return error; }
    const std::string& getDisplayName() const noexcept { return displayName; }
    pid_t getServerPid() const noexcept { return xvfb; }

    static constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

private:
    static pid_t spawn (const char* const argv[]);
    static void stop (pid_t& pid);

    pid_t xvfb = -1, windowManager = -1;
    std::string displayName, error;
    bool running = false;
};
