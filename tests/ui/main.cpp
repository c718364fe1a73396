/*
 * Hands the run to the shared window-test runner with this suite's names.
 */
#include "support/WindowTestMain.h"

int main (int argc, char** argv)
{
    return testsupport::runWindowTests (argc, argv, "solvane_ui_window_tests", "ui-home");
}
