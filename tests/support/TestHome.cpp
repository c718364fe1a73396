#include "support/TestHome.h"

#include <cstdlib>
#include <unistd.h>

namespace testsupport
{
std::string useOwnHome (const std::string& name)
{
    const char* tmp = std::getenv ("SOLVANE_TEST_TMP");
    std::string home = tmp != nullptr ? tmp : "/tmp/solvane-tests";
    home += "/" + name + "-" + std::to_string (::getpid());
    ::setenv ("HOME", home.c_str(), 1);
    // Nor a factory bank installed on the machine by the packages: an empty
    // name means none (PresetCache::installedFactoryBank).
    ::setenv ("SOLVANEKV_FACTORY_BANK", "", 1);
    return home;
}
} // namespace testsupport
