#pragma once
// Single application instance: the first instance of a desktop program
// listens on a named pipe, later ones hand it their invocation. Only the
// process-end hook is present here; nothing starts the pipe, so it does nothing.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillo {

struct AppInvocation {
    std::string workingDirectory;
    std::vector<std::string> arguments;
};

enum class AppInstanceStatus : int { primary = 0, secondary = 1, error = 2 };

struct AppInstanceState {
    std::string fifoPath;              // the named pipe
    std::string pidPath;               // the file holding the primary's process id
    std::thread pipeThread;            // not joinable while no pipe thread was started
    std::atomic<bool> shutdown{false}; // tells the pipe thread to stop
};

// The process-wide state.
AppInstanceState& appInstanceState();

// Process-end hook: with a pipe thread, tells it to stop and removes the pipe
// and the pid file (failures are ignored); without one nothing happens.
void shutdownAppInstance(AppInstanceState& state = appInstanceState());

} // namespace quillo
