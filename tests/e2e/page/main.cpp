/*
 * Hands the command line to the shared window-test runner, naming this suite and its start.
 */
#include "support/WindowTestMain.h"

int main (int argc, char** argv)
{
    return testsupport::runWindowTests (argc, argv, "solvane_presets_page_tests", "presets-page-home");
}
