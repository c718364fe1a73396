#pragma once

namespace testsupport
{
// The whole main() of a window test program: its own home (see useOwnHome),
// a private Xvfb display with openbox, the framework started on it, the X
// connection guarded, then every test. A program without a display fails,
// it never skips. `program` names it in messages, `homeName` its home.
int runWindowTests (int argc, char** argv, const char* program, const char* homeName);
} // namespace testsupport
