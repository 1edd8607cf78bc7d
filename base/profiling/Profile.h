#pragma once
// Hierarchical timing statistics: named scopes with call counts and total
// durations, one call tree per thread and task, printed to the log (channel
// "nurvel.utils.profile") when the process ends. Nothing records scopes yet,
// so the hooks find no trees and print nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Time.h"

namespace quillo::profile {

struct Scope {
    Scope* parent = nullptr;
    std::unique_ptr<Scope> next; // the next sibling
    MonoTime startTime{};        // first entry
    MonoTime currentStartTime{}; // current entry
    std::string name;
    Duration totalDuration{};
    std::uint64_t callCount = 0;
    std::unique_ptr<Scope> firstChild;

    // A deep copy of this scope, its following siblings and all their
    // children, under the given parent. The current entry time is not copied.
    std::unique_ptr<Scope> clone(Scope* newParent = nullptr) const;
};

struct CallTree {
    std::string thread; // the thread's name
    std::uint64_t task = 0;
    std::unique_ptr<Scope> root; // the first top-level scope

    CallTree clone() const;
};

struct Totals {
    std::vector<CallTree> trees;
};

// The trees of the calling thread; they move to the process-wide totals when
// the thread ends.
Totals& threadTotals();

// End-of-thread hook: moves the calling thread's trees to the process-wide totals.
void profileThreadEnd();
// Process-end hook: the same for the calling (main) thread, then prints the
// statistics when there are any trees.
void profileProcessEnd();

// The statistics' lines.
std::vector<std::string> formatProfileStats(const Totals& totals);
// Logs the statistics of the process-wide totals at info level.
void profilePrintStats();

} // namespace quillo::profile
