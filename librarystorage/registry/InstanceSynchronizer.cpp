/*
 * Runs one pull from a remote instance and turns its progress and failures into activity texts and
 * the device's error log. synchronize guards against a second run for the same instance, then pull
 * checks access first and fetches second. A failed access check ends the pull with its own log
 * entry, while errors during the fetch are gathered and written together at the end.
 */
#include "librarystorage/registry/InstanceSynchronizer.h"

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "base/net/Http.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/PathText.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "librarystorage/registry/ActivityTexts.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibrary");

std::string stageText(SyncStage stage)
{
    switch (stage) {
    case SyncStage::revisions: return libraryText<"Revisions">();
    case SyncStage::libraryStructure: return libraryText<"Updating library structure">();
    case SyncStage::metadata: return libraryText<"Metadata">();
    case SyncStage::thumbnails: return libraryText<"Thumbnails">();
    case SyncStage::previews: return libraryText<"Previews">();
    case SyncStage::files: return libraryText<"Files">();
    }
    // Reached only for a value outside the enumerators; the message then ends with an empty stage.
    return {};
}

} // namespace

SyncProgressView syncProgressView(const SyncProgress& progress, std::string_view hostName)
{
    SyncProgressView view;
    // Stages count from 0 and the title from 1, so metadata (2) shows as 3/6.
    view.title =
        libraryTextFormatted<"Fetching Remote Changes (%1$s/%2$s)">(static_cast<int>(progress.stage) + 1, syncStageCount);
    view.message = libraryTextFormatted<"Fetching from %s: %s">(hostName, stageText(progress.stage));
    // The bar follows the item counts; the byte counts of the report are not shown.
    view.amountDone = static_cast<std::int64_t>(progress.countDone);
    view.totalAmount = static_cast<std::int64_t>(progress.totalCount);
    return view;
}

std::string syncFileErrorText(std::string_view fileName, std::string_view error, std::string_view detail)
{
    if (detail.empty())
        return fmt::format("{}: {}", fileName, error);
    return fmt::format("{}: {}: {}", fileName, error, detail);
}

void InstanceSynchronizer::synchronize(const SyncTarget& target, Node<InstanceNodeData> instance,
                                       BramoAPIAccessor& accessor, Activity::Context& context)
{
    // The id comes from the library that owns the node, which need not be the target, so looking
    // it up in target.library could be wrong.
    NodeID id = Library::forNode(instance.runtimeID()).getNodeID(instance.runtimeID());
    if (!m_synchronizingRemoteInstances.insert(id).second)
        return;
    // Erasing in a destructor frees the entry on every way out, including the InterruptedException
    // that pull lets through. A leftover entry would block this instance for as long as the
    // synchronizer lives.
    struct Running {
        std::set<NodeID>& running;
        NodeID id;
        ~Running() { running.erase(id); }
    } running{m_synchronizingRemoteInstances, id};
    pull(target, instance, id, accessor, context);
}

void InstanceSynchronizer::pull(const SyncTarget& target, Node<InstanceNodeData> instance, const NodeID& id,
                                BramoAPIAccessor& accessor, Activity::Context& context)
{
    SyncServerLink& server = accessor.server();
    const HostID host = instance.hostID();
    // An owned copy: the progress texts and log lines keep this name whatever the synchronisation
    // writes to the node store.
    const std::string hostName(instance.hostName().view());
    const PeerAPIGetter api = [&accessor] { return accessor.get(); };

    context.title = libraryText<"Checking Access to Remote Instance">();
    // Cancelling here or at the next checkpoint returns without touching the device's error log,
    // so earlier entries stay.
    if (context.checkpoint().canceled)
        return;
    try {
        // Connecting inside the try makes an unreachable device end in the same handler as a
        // refused authorisation.
        api();
        if (!accessor.isSelf()) {
            auto own = target.library.rootNode().instance();
            // A target without an instance of its own passes a zero id.
            NodeID ownID = own ? target.library.getNodeID(own.runtimeID()) : NodeID{};
            m_hooks.checkInstanceAuthorization(api, id, ownID,
                                               [this, instance] { return reauthorize(instance.runtimeID()); });
        }
    } catch (const InterruptedException&) {
        // Stands ahead of the general handler so that an interruption is passed on and not
        // recorded as a device error.
        throw;
    } catch (const std::exception& e) {
        // The other device has not loaded its copy yet (its clone still running, for one): no fault.
        const auto* refusal = dynamic_cast<const HttpStatusError*>(&e);
        // Both the status and the exact message must match; a 403 with any other text is logged as
        // an error. The choice affects only the log level, as the device's error log gets its
        // entry either way.
        if (refusal && refusal->status() == 403 && std::string_view(e.what()) == "Library instance is not active")
            logger.info("The library instance on \"{}\" is not loaded there yet; it is asked again later", hostName);
        else
            logger.failure(LogLevel::error, "Remote instance authorization check failed", e);
        server.setDeviceErrorLog(
            host, {std::string("Querying the remote library instance resulted in an error: ") + e.what()});
        return;
    }

    context.title = libraryText<"Fetching Remote Changes">();
    if (context.checkpoint().canceled)
        return;
    std::vector<std::string> errors;
    // The hook calls this during the transfer, and a false answer, given once the activity is
    // canceled, asks it to stop. The lambdas capture locals by reference, so they must not be kept
    // beyond synchronizeFrom.
    SyncProgressCallback progress = [&](const SyncProgress& report) {
        SyncProgressView view = syncProgressView(report, hostName);
        context.title = view.title;
        context.message = view.message;
        context.amountDone = view.amountDone;
        context.totalAmount = view.totalAmount;
        return !context.checkpoint().canceled;
    };
    // A file that fails is noted and does not end the pull by itself.
    SyncFileErrorCallback fileError = [&](Node<FileNodeData> file, const std::string& error,
                                          const std::string& detail) {
        errors.push_back(syncFileErrorText(lastSegment(file.path().view()), error, detail));
    };
    try {
        // The false leaves file contents out of the transfer, and the empty last argument means no
        // callback once the catalog is updated. A zero revision means nothing was taken in, so
        // m_pulled is skipped; an exception from m_pulled is reported like a failed fetch.
        const RevisionID taken = m_hooks.synchronizeFrom(target, api, id, false, progress, fileError, {});
        if (m_pulled && !taken.isZero())
            m_pulled(taken);
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to fetch changes", e);
        errors.push_back(std::string("Failed to fetch remote changes: ") + e.what());
    }
    // An empty list clears what an earlier pull left behind.
    server.setDeviceErrorLog(host, errors);
}

} // namespace quillo::registry
