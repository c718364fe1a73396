#pragma once
#include "PresetStore.h"

#include <iosfwd>
#include <string>
#include <vector>

// The operator's account commands ("user add EMAIL", "user remove EMAIL",
// "user list"). Results go to out, problems to err; returns the exit code.
// "user add" reads the password from in (one line; no echo on a terminal).
// "user remove" deletes the account's presets with it, or hands them to the
// account `heir` when one is named.
int runAccountCommand (PresetStore& store, const std::vector<std::string>& command, std::istream& in, std::ostream& out,
                       std::ostream& err, const std::string& heir = {});
