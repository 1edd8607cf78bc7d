#pragma once
// The texts and amounts that the scan and organise activities show.
#include <cstdint>
#include <string>
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::registry {

// The current folder's display path, else the current event's caption or
// "Photo Stream" for a shoe-box folder, else nothing.
std::string getScanProgressText(const ChangeDetector::ScanProgress& progress);

struct OrganizeProgressView {
    std::string message;
    std::string amountText;
    std::int64_t amountDone = 0;
    std::int64_t totalAmount = 0;
    bool operator==(const OrganizeProgressView&) const = default;
};

// The six steps fill one bar in equal sixths.
OrganizeProgressView organizeProgressView(const BramoLibraryStorageFolder::OrganizeProgress& progress);

} // namespace quillo::registry
