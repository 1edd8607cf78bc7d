#pragma once
// One pending request for background work on a library, and the kinds of
// such work in the order a processing pass visits them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include "core/runtime/Time.h"

namespace quillo::registry {

enum class LibraryTaskKind : std::uint32_t {
    updateKeywords = 0,
    updateFileRelations = 1,
    scan = 2,
    organize = 3,
    export_ = 4,
    storeRevision = 5,
    collectMissingFiles = 6,
    sync = 7,
    cleanUpRevisions = 8,
};

inline constexpr std::uint32_t libraryTaskKindCount = 9;

std::string_view libraryTaskKindName(LibraryTaskKind kind);

struct LibraryTask {
    LibraryTaskKind kind = LibraryTaskKind::updateKeywords;
    std::filesystem::path library;  // empty for tasks that concern no single library
    Duration delay{};
    Duration timeout{};
    MonoTime nudgeTime{};
    MonoTime initialNudgeTime{};

    // Due a delay after the last request, but no later than a timeout after the first.
    MonoTime triggerTime() const;
    bool operator==(const LibraryTask&) const = default;
};

// Folds the field hashes in field order: h = 33 * h + hash(field).
std::size_t hashValue(const LibraryTask& task);

} // namespace quillo::registry

template <>
struct std::hash<quillo::registry::LibraryTask> {
    std::size_t operator()(const quillo::registry::LibraryTask& task) const { return quillo::registry::hashValue(task); }
};
