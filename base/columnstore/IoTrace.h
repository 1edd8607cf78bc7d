#pragma once
// An observer of the store's durable file steps (writes back, syncs,
// renames, truncations, removals), in the order they happen; tests check
// the write-ahead order with it. Called on whichever thread does the step.
#include <filesystem>
#include <functional>
#include <string_view>

namespace quillo::columnstore {

using IoTraceObserver = std::function<void(std::string_view step, const std::filesystem::path& path)>;

// Replaces the observer; an empty one stops tracing.
void setIoTraceObserver(IoTraceObserver observer);
void traceIo(std::string_view step, const std::filesystem::path& path);

} // namespace quillo::columnstore
