#pragma once
// The file side of FSLock, run on the lock's own thread for one acquisition:
// takes the lock file, renews it once per period and gives it up when the
// owner asks. It shares nothing with the owner but the two channels.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "librarystorage/storage/FSLock.h"

namespace quillo {

struct LockRenewerSetup {
    std::filesystem::path lockFile;
    FSLock::InstanceID instanceID;
    Duration renewDelay{};
    FSLock::AcquireMode mode = FSLock::AcquireMode::acquireOrResume;
    std::shared_ptr<Channel<FSLock::StateChange>> stateChanges;
    std::shared_ptr<Channel<bool>> lockRequests;
};

// Runs until a release request was served; never throws.
void runLockRenewer(LockRenewerSetup setup);

} // namespace quillo
