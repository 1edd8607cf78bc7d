#pragma once
// The inter-process lock of one library folder. The holder keeps the file
// ".lock" in the folder and rewrites it with a growing counter once per renew
// period; it also holds an exclusive flock on the folder, so that on one host
// a live holder is never taken over and a dead one is at once. Another
// acquisition waits up to three renew periods for a foreign holder that does
// not renew before it takes the lock over.
//
// The object lives on the event-loop thread. The file work runs on a thread
// of its own (never the shared worker pool, whose jobs may run longer than
// a renew period) and talks to the object only through two channels.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/Channel.h"
#include "core/runtime/Task.h"
#include "core/runtime/Time.h"
#include "core/signal/ObservableValue.h"
#include "core/signal/Signal.h"
#include "librarystorage/storage/LockFile.h"

namespace quillo {

class FSLock {
public:
    enum class State : std::int32_t { acquiring = 0, acquired = 1, failed = 2, released = 3 };
    enum class AcquireMode : std::int32_t { acquireOrResume = 0, resumeOnly = 1 };
    using InstanceID = LockInstanceID;

    // From the renew thread to the owner: instance names a foreign holder or is empty.
    struct StateChange {
        State state = State::released;
        InstanceID instance;
        std::string message;
    };

    FSLock(const std::filesystem::path& libraryFolder, InstanceID instanceID, Duration renewDelay);
    ~FSLock();
    FSLock(const FSLock&) = delete;
    FSLock& operator=(const FSLock&) = delete;

    static InstanceID generateInstanceID() { return generateLockInstanceID(); }

    // Starts an acquisition and returns at once; the outcome arrives as state changes.
    void acquire(AcquireMode mode = AcquireMode::acquireOrResume);
    // Ends the lock and waits until its thread has ended. removeLockFile
    // deletes the file, else it is rewritten with "released" true.
    void release(bool removeLockFile);

    ObservableValue<State>& state() { return m_lockState; }
    Signal<const InstanceID&>& waitingForLockSignal() { return m_waitingForLockSignal; }
    const std::string& failureReason() const { return m_failureReason; }
    // The longest wait for a foreign holder.
    Duration maxLockAquisitionDuration() const { return m_renewLockDelay * 3; }
    const std::filesystem::path& lockFile() const { return m_lockFile; }

private:
    void forwardStateChanges();
    void endRunningAcquisition(bool removeLockFile, bool interruptible);

    std::filesystem::path m_lockFile;
    InstanceID m_instanceID;
    ObservableValue<State> m_lockState{State::released};
    std::string m_failureReason;
    Duration m_renewLockDelay;
    std::shared_ptr<Channel<StateChange>> m_stateChanges;
    std::shared_ptr<Channel<bool>> m_lockRequests;
    std::thread m_renewThread;
    Task m_mainTask;
    Signal<const InstanceID&> m_waitingForLockSignal;
};

} // namespace quillo
