#pragma once
#include <string>

namespace testsupport
{
// Settings and the preset cache land under $HOME/.config: every test program
// gets a home of its own under $SOLVANE_TEST_TMP (/tmp/solvane-tests without
// it), named "<name>-<pid>", so a developer's own files are never read or
// written, and the factory bank installed on the machine is not seen. Sets
// HOME and returns the folder; it is not created here.
std::string useOwnHome (const std::string& name);
} // namespace testsupport
