#pragma once
// Runs a benchmark's body in a fresh network namespace with only the
// loopback interface (test::runInNetworkNamespace: a thread of its own with
// an event loop), for servers that listen on 0.0.0.0. Processes started from
// the body run in the namespace too. Needs root or CAP_SYS_ADMIN; without
// it, or when the body fails, the benchmark is skipped with the reason.
#include <exception>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/librarybase/support/NetworkNamespace.h"

namespace quillo::bench {

inline void runInOwnNetworkNamespace(benchmark::State& state, const std::function<void()>& body)
{
    if (std::string reason = test::networkNamespaceUnavailable(); !reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    try {
        test::runInNetworkNamespace(body);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace quillo::bench
