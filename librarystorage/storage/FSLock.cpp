/*
 * Runs the owner's side of the lock. acquire() starts the renew thread and a task that turns the
 * thread's messages into state and signals; release() asks the thread to end and waits for both.
 * Each acquisition has to be ended before the next one begins.
 */
#include "librarystorage/storage/FSLock.h"

#include "core/Assert.h"
#include "librarystorage/storage/LockRenewer.h"

namespace quillo {

FSLock::FSLock(const std::filesystem::path& libraryFolder, InstanceID instanceID, Duration renewDelay)
    : m_lockFile(libraryFolder / ".lock"),
      m_instanceID(std::move(instanceID)),
      m_renewLockDelay(renewDelay),
      m_stateChanges(std::make_shared<Channel<StateChange>>(100)),
      m_lockRequests(std::make_shared<Channel<bool>>(100))
{}

FSLock::~FSLock()
{
    // m_mainTask is set only from acquire() until that acquisition has ended, so an idle lock
    // needs no release.
    if (m_mainTask)
        release(false);
}

void FSLock::acquire(AcquireMode mode)
{
    QUILLO_ASSERT(!m_lockFile.empty(), "Attempt to acquire uninitialized lock.");
    QUILLO_ASSERT(m_lockState.get() == State::failed || m_lockState.get() == State::released,
        "release() not called before acquire().");
    // A failed acquisition leaves its thread joinable, and assigning over a joinable std::thread
    // would terminate the program.
    if (m_renewThread.joinable())
        endRunningAcquisition(false, true);

    // Set before the task and thread start, so it cannot overwrite a change they report.
    m_lockState.set(State::acquiring);
    m_mainTask = runTask([this] { forwardStateChanges(); });
    m_renewThread = std::thread(runLockRenewer,
        LockRenewerSetup{m_lockFile, m_instanceID, m_renewLockDelay, mode, m_stateChanges, m_lockRequests});
}

void FSLock::release(bool removeLockFile)
{
    QUILLO_ASSERT(m_renewThread.joinable(), "acquire() not called before release().");
    endRunningAcquisition(removeLockFile, false);
}

void FSLock::endRunningAcquisition(bool removeLockFile, bool interruptible)
{
    try {
        m_lockRequests->put(removeLockFile);
    } catch (const std::exception& error) {
        QUILLO_ASSERT(false, std::string("Failed to send terminate message to renew task: ") + error.what());
    }
    // The task ends once it has read the released state. Joining the thread first would block the
    // event loop that the task needs.
    if (interruptible)
        m_mainTask.join();
    else
        m_mainTask.joinUninterruptible();
    m_renewThread.join(); // its last act was sending the change to released
    m_mainTask = Task();
}

void FSLock::forwardStateChanges()
{
    StateChange change;
    while (m_stateChanges->tryGet(change)) {
        if (!change.instance.empty())
            m_waitingForLockSignal.emit(change.instance);
        // Stored before the state is set, so an observer of the state finds the matching reason.
        m_failureReason = change.message;
        m_lockState.set(change.state);
        if (change.state == State::released)
            break;
    }
}

} // namespace quillo
