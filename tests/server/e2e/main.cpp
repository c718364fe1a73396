#include "Backends.h"

#include <gtest/gtest.h>

namespace
{
// Servers and database clusters live for the whole run and end with it.
class BackendEnvironment : public testing::Environment
{
public:
    void TearDown() override { Backend::releaseAll(); }
};
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testing::AddGlobalTestEnvironment (new BackendEnvironment);
    return RUN_ALL_TESTS();
}
