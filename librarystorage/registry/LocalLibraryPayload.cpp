#include "librarystorage/registry/LocalLibraryPayload.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibrary");

std::string_view lockStateName(FSLock::State state)
{
    switch (state) {
    case FSLock::State::acquiring: return "acquiring";
    case FSLock::State::acquired: return "acquired";
    case FSLock::State::failed: return "failed";
    case FSLock::State::released: return "released";
    }
    return "unknown";
}

} // namespace

LocalLibraryPayload::LocalLibraryPayload(std::filesystem::path folder) : m_libraryPath(std::move(folder)) {}

LocalLibraryPayload::~LocalLibraryPayload()
{
    m_connections.clear();
    if (m_state != PayloadState::closed)
        discardAll();
    if (m_lock && m_lock->state().get() != FSLock::State::released)
        m_lock->release(true);
}

std::shared_ptr<LocalLibraryPayload> LocalLibraryPayload::load(const std::filesystem::path& folder,
                                                               const LocalLibraryContext& context)
{
    if (existsAnyFile(folder, libraryFilename, libraryLegacyFilenames).empty())
        throw std::runtime_error(fmt::format("Library file does not exist: {}", folder.string()));
    std::shared_ptr<LocalLibraryPayload> payload(new LocalLibraryPayload(folder));
    payload->m_lock = std::make_unique<FSLock>(folder, FSLock::generateInstanceID(), context.lockRenewDelay);
    payload->m_notifyWaiting = context.notifyWaiting;
    payload->acquireLockSync();
    FSLock::State lockState = payload->m_lock->state().get();
    if (lockState == FSLock::State::failed)
        throw std::runtime_error(fmt::format("Failed to lock the library: {}", payload->m_lock->failureReason()));
    if (lockState != FSLock::State::acquired)
        throw std::runtime_error(fmt::format(
            "Library lock is in an unexpected state after attempting to acquire it: {}", lockStateName(lockState)));
    try {
        LocalLibraryPayload* self = payload.get();
        payload->m_connections += payload->m_lock->state().changeSignal().connect(
            [self](const FSLock::State& state) { self->onLockStateChanged(state); });
        logger.info("Loading revisions...");
        payload->m_revStorage = openRevStorage(folder / ".revs");
        logger.info("Loading library...");
        payload->m_libraryStorage = std::make_unique<BramoLibraryStorageFolder>(urlNode(folder));
        try {
            payload->m_library = &payload->m_libraryStorage->load(context.confirmUpgrade);
            createMissingBuiltinNodes(*payload->m_library, context.self);
        } catch (...) {
            payload->disposeAll(true);
            throw;
        }
    } catch (...) {
        payload->m_connections.clear();
        payload->m_lock->release(true);
        payload->m_state = PayloadState::closed;
        throw;
    }
    return payload;
}

void LocalLibraryPayload::acquireLockSync()
{
    ManualEvent settled;
    ConnectionContainer listeners;
    listeners += m_lock->state().changeSignal().connect([&](const FSLock::State& state) {
        if (state != FSLock::State::acquiring) {
            listeners.clear();
            settled.emit();
        }
    });
    listeners += m_lock->waitingForLockSignal().connect([this](const FSLock::InstanceID& holder) {
        if (m_notifyWaiting)
            m_notifyWaiting(holder, m_libraryPath);
    });
    logger.info("Acquiring library lock...");
    std::uint64_t reference = settled.emitCount();
    m_lock->acquire(FSLock::AcquireMode::acquireOrResume);
    FSLock::State state = m_lock->state().get();
    while (state == FSLock::State::acquiring || (state == FSLock::State::released && settled.emitCount() == reference)) {
        reference = settled.waitFor(durationMax, reference, false);
        state = m_lock->state().get();
    }
    listeners.clear();
}

void LocalLibraryPayload::onLockStateChanged(FSLock::State state)
{
    if (state == FSLock::State::acquired) {
        m_state = PayloadState::open;
    } else if (state == FSLock::State::failed) {
        logger.error("Disposing local library after lock failure");
        m_signals.libraryFailed.emit(m_state, m_lock->failureReason());
    }
}

LibraryIdentity LocalLibraryPayload::identity() const
{
    LibraryIdentity identity;
    if (!m_library)
        return identity;
    auto root = m_library->rootNode();
    identity.name = std::string(root.name().view());
    identity.id = m_library->getNodeID(root.runtimeID());
    if (auto instance = root.instance())
        identity.instanceID = m_library->getNodeID(instance.runtimeID());
    return identity;
}

bool LocalLibraryPayload::correctInstance(const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                                          LocalLibraryUI& ui)
{
    if (!m_library)
        return false;
    return correctLibraryInstance(*m_library, m_libraryPath, known, self, ui);
}

bool LocalLibraryPayload::isActive() const
{
    return m_libraryStorage && m_libraryStorage->organizeMode() == FolderStorageOrganizeMode::normal;
}

void LocalLibraryPayload::setActive(bool active)
{
    if (!m_libraryStorage)
        return;
    m_libraryStorage->setOrganizeMode(active ? FolderStorageOrganizeMode::normal
                                             : FolderStorageOrganizeMode::noAutoOrganize);
    if (active)
        m_signals.triggerExportCollectionUpdate.emit();
}

std::vector<NodeID> LocalLibraryPayload::otherInstances() const
{
    std::vector<NodeID> ids;
    if (!m_library)
        return ids;
    auto root = m_library->rootNode();
    auto own = root.instance();
    root.instances().get().forEach([&](Node<InstanceNodeData> instance) {
        if (instance != own)
            ids.push_back(m_library->getNodeID(instance.runtimeID()));
    });
    return ids;
}

void LocalLibraryPayload::performOrganization(Activity::Context& context)
{
    if (!m_libraryStorage || context.checkpoint().canceled)
        return;
    m_libraryStorage->organize(false);
}

void LocalLibraryPayload::createRevision()
{
    throw std::runtime_error("Storing revisions of a loaded library is not available yet");
}

void LocalLibraryPayload::shutdown()
{
    if (m_state == PayloadState::closed)
        return;
    logger.diagnostic("Shutting down library at {} with state {}...", m_libraryPath.string(), payloadStateName(m_state));
    if (!m_importActivities.empty()) {
        logger.diagnostic("Canceling auto imports...");
        for (const auto& activity : m_importActivities)
            activity->cancel();
        // The storage must outlive the imports that write into it.
        for (const auto& activity : m_importActivities)
            activity->joinUninterruptible();
        m_importActivities.clear();
    }
    m_state = PayloadState::closing;
    if (m_libraryStorage) {
        logger.diagnostic("Shut down library storage...");
        m_libraryStorage->shutdown();
    }
    logger.diagnostic("Dispose local library...");
    disposeAll(false);
    if (m_lock) {
        FSLock::State lockState = m_lock->state().get();
        if (lockState == FSLock::State::acquired || lockState == FSLock::State::acquiring) {
            logger.diagnostic("Release lock...");
            m_connections.clear();
            m_lock->release(true);
        }
    }
    m_state = PayloadState::closed;
    logger.diagnostic("Local library unloaded: {}", m_libraryPath.string());
}

void LocalLibraryPayload::disposeAll(bool noSave)
{
    if (m_libraryStorage) {
        logger.diagnostic("Dispose library storage...");
        m_libraryStorage->dispose(noSave);
        m_libraryStorage.reset();
        m_library = nullptr;
    }
}

void LocalLibraryPayload::discardAll()
{
    m_state = PayloadState::closing;
    disposeAll(true);
    m_state = PayloadState::closed;
}

} // namespace quillo::registry
