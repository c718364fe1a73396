#include "Backends.h"
#include "support/LibraryFixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Servers and database clusters live for the whole run and end with it.
class BackendEnvironment : public testing::Environment
{
public:
    void TearDown() override
    {
        LibraryFixture::release();
        Backend::releaseAll();
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Tests write to servers they have just killed: a broken connection must
    // be an error return, not the end of the test run.
    std::signal (SIGPIPE, SIG_IGN);
    testing::InitGoogleTest (&argc, argv);
    testing::AddGlobalTestEnvironment (new BackendEnvironment);
    return RUN_ALL_TESTS();
}
