#include "librarystorage/storage/LockRenewer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.fslock");

using State = FSLock::State;

const std::string stillActive = "Foreign lock file is still active";

// Signal 0 tells whether a process exists; only ESRCH means it does not.
bool processIsGone(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH; }

class LockRenewer {
public:
    explicit LockRenewer(LockRenewerSetup setup) : m_setup(std::move(setup))
    {
        m_written.instanceID = m_setup.instanceID;
    }

    void run()
    {
        if (m_setup.mode == FSLock::AcquireMode::resumeOnly)
            resume();
        else if (std::string error = waitForUnlock(); !error.empty())
            setFailed(error);
        else
            writeNewLockFile(true);

        while (!m_release && m_state == State::acquired) {
            if (waitForRequest(m_setup.renewDelay))
                break;
            renew();
        }
        while (!m_release)
            waitForRequest(m_setup.renewDelay);
        finish(*m_release);
    }

private:
    // A request arrived (or the owner is gone, which reads as a release that keeps the file).
    bool waitForRequest(Duration timeout)
    {
        bool removeLockFile = false;
        if (m_setup.lockRequests->tryGetFor(removeLockFile, timeout)) {
            m_release = removeLockFile;
            return true;
        }
        if (m_setup.lockRequests->closed()) {
            m_release = false;
            return true;
        }
        return false;
    }

    bool lockFolder()
    {
        if (m_folder >= 0)
            return true;
        const auto folder = m_setup.lockFile.parent_path();
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        m_folder = fd;
        return true;
    }

    void unlockFolder()
    {
        if (m_folder >= 0)
            ::close(m_folder); // drops the flock
        m_folder = -1;
    }

    struct Attempt {
        bool taken = false;
        std::optional<LockFileContents> contents;
        std::string error;
    };

    // Removes a stale lock file; only while this thread holds the folder's flock.
    Attempt tryRemoveStaleLockFile()
    {
        Attempt attempt;
        try {
            const bool locked = lockFolder();
            const auto bytes = readLockFileBytes(m_setup.lockFile);
            if (!bytes) {
                attempt.taken = locked;
                attempt.error = locked ? "" : stillActive;
                return attempt;
            }
            attempt.contents = parseLockFileText(*bytes);
            const auto& holder = attempt.contents->instanceID;
            const auto& self = m_setup.instanceID;
            const bool sameUserHere = holder.host == self.host && holder.userName == self.userName;
            const bool removable = holder == self || attempt.contents->released || (locked && holder.host == self.host)
                || (sameUserHere && holder.processID != static_cast<std::int32_t>(::getpid())
                    && processIsGone(holder.processID));
            if (!removable || !locked) {
                attempt.error = stillActive;
                return attempt;
            }
            if (::unlink(m_setup.lockFile.c_str()) != 0 && errno != ENOENT)
                throwSystemError("Failed to remove lock file", errno);
            logger.diagnostic("Unlocked/obsolete lock file was removed.");
            attempt.taken = true;
        } catch (const std::exception& error) {
            attempt.error = std::string("Failed to determine current lock file state: ") + error.what();
        }
        return attempt;
    }

    std::string waitForUnlock()
    {
        Attempt first = tryRemoveStaleLockFile();
        if (first.taken)
            return {};
        if (first.contents && !first.contents->instanceID.empty())
            setState(m_state, first.contents->instanceID);

        std::optional<std::string> reference;
        try {
            reference = readLockFileBytes(m_setup.lockFile);
        } catch (const std::exception& error) {
            return std::string("Failed to compute initial checksum for foreign lock file: ") + error.what();
        }

        const Duration step = std::max(m_setup.renewDelay / 4, Duration(1));
        for (Duration elapsed{}; elapsed < m_setup.renewDelay * 3; elapsed += step) {
            if (waitForRequest(step))
                return "Lock dispose before foreign lock file was unlocked.";
            const bool newlyLocked = m_folder < 0 && lockFolder();
            std::optional<std::string> current;
            try {
                current = readLockFileBytes(m_setup.lockFile);
            } catch (const std::exception& error) {
                return std::string("Failed to determine current lock file state: ") + error.what();
            }
            if (current != reference) {
                logger.diagnostic("Foreign lock file is still active");
                Attempt again = tryRemoveStaleLockFile();
                return again.taken ? std::string() : again.error;
            }
            // The holder on this host ended: its file is taken over at once.
            if (newlyLocked) {
                Attempt again = tryRemoveStaleLockFile();
                if (again.taken)
                    return {};
            }
        }
        // A holder on this host keeps its flock however long it does not write.
        if (!lockFolder())
            return stillActive;
        if (::unlink(m_setup.lockFile.c_str()) != 0 && errno != ENOENT)
            return "Failed to remove stale lock file: " + std::system_category().message(errno);
        logger.diagnostic("Foreign stale lock file was removed");
        return {};
    }

    void resume()
    {
        const std::string refusal = "Existing lock file is not from this process, cannot resume.";
        try {
            const auto bytes = readLockFileBytes(m_setup.lockFile);
            if (!bytes)
                return setFailed(refusal);
            const LockFileContents contents = parseLockFileText(*bytes);
            if (contents.instanceID != m_setup.instanceID || !contents.released || !lockFolder()) {
                logger.diagnostic("Existing lock file not form us, cannot resume.");
                return setFailed(refusal);
            }
        } catch (const std::exception& error) {
            return setFailed(std::string("Failed to resume lock: ") + error.what());
        }
        writeNewLockFile(false);
    }

    void renew()
    {
        LockFileContents found;
        try {
            const auto bytes = readLockFileBytes(m_setup.lockFile);
            if (!bytes)
                throw std::runtime_error("No such file");
            found = parseLockFileText(*bytes);
        } catch (const std::exception& error) {
            return setFailed(std::string("Failed to read lock file:") + error.what());
        }
        if (found != m_written) {
            logger.warn("Library lock failed: {}", "Lock overwritten by another process.");
            return setFailed("Lock overwritten by another process.", false);
        }
        writeNewLockFile(false);
    }

    void writeNewLockFile(bool create)
    {
        ++m_written.counter;
        try {
            writeLockFile(m_setup.lockFile, m_written, create);
        } catch (const std::exception& error) {
            logger.error("Library lock failed: {}", error.what());
            return setFailed("Failed to write lock file.");
        }
        if (m_state != State::acquired)
            setState(State::acquired);
    }

    void finish(bool removeLockFile)
    {
        m_written.released = true;
        try {
            if (m_state == State::acquired && nativeEntryExists(m_setup.lockFile)) {
                if (removeLockFile) {
                    if (::unlink(m_setup.lockFile.c_str()) != 0 && errno != ENOENT)
                        throwSystemError("Failed to remove lock file", errno);
                } else {
                    writeLockFile(m_setup.lockFile, m_written, false);
                }
            }
            logger.diagnostic("Library lock file was released.");
        } catch (const std::exception& error) {
            logger.warn("Failed to release library lock file. {}", error.what());
        }
        unlockFolder();
        setState(State::released);
    }

    void setFailed(const std::string& message, bool log = true)
    {
        if (log)
            logger.warn("Library lock failed: {}", message);
        unlockFolder();
        if (m_state != State::failed)
            setState(State::failed, {}, message);
    }

    void setState(State state, const FSLock::InstanceID& instance = {}, const std::string& message = {})
    {
        if (state == m_state && instance.empty())
            return;
        m_state = state;
        try {
            m_setup.stateChanges->put({state, instance, message});
        } catch (const std::exception& error) {
            logger.error("Send message failed {}", error.what());
        }
    }

    LockRenewerSetup m_setup;
    State m_state = State::acquiring;
    LockFileContents m_written;
    std::optional<bool> m_release;
    int m_folder = -1;
};

} // namespace

void runLockRenewer(LockRenewerSetup setup)
{
    LockRenewer renewer(std::move(setup));
    renewer.run();
}

} // namespace quillo
