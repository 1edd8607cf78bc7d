#pragma once
#include <string>

namespace quillo {

struct CommandResult {
    int exitStatus = -1;
    std::string output;
};

// Runs a command through the system shell and collects its standard output.
// Blocking: call it on a worker thread. Throws when the shell cannot be started.
CommandResult runShellCommand(const std::string& command);

} // namespace quillo
