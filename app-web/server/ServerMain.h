#pragma once

namespace quillo {

// The whole life of the server process; returns the exit status.
int runServer(int argc, char** argv);

} // namespace quillo
