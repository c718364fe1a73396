#pragma once
#include <string>

// A fresh folder under /tmp, removed with everything in it by the destructor.
// `prefix` names the folder ("/tmp/<prefix>-XXXXXX") so a leftover one shows
// which tests made it.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const std::string& prefix = "solvane-e2e");
    ~TemporaryFolder();
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::string& path() const noexcept { return folder; }

private:
    std::string folder;
};
