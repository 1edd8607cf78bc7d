/*
 * Runs both halves of an invitation over one shared state. On the inviting side, invite records
 * what it offered and blocks on an observable stage, which the notify calls for the peer's answer,
 * a cancellation or shutdown then change. On the invited side, notifyInviteToLibrary checks the
 * limits and starts a task that asks the user, connects back and accepts or dismisses. Shutdown
 * and destruction interrupt and join those tasks, because they use this object.
 */
#include "librarystorage/sync/LibraryInvitations.h"

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/net/Http.h"
#include "base/net/WebSocketLogLimiter.h"
#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/signal/ObservableValue.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"

namespace quillo::sync {

namespace {

constexpr LogChannel invitationLog("bramo.sync.invitations");

[[noreturn]] void refuseAfterShutdown() { throw HttpStatusError(503, "API has been shut down"); }

// A failed answer to an inviter: the first gets its line, later ones are
// counted into one line a minute.
void logFailedAnswer(std::string_view description, const std::exception& failure)
{
    // Kept for each thread, so the counts in these lines are those of one thread.
    static thread_local WebSocketLogLimiter limiter;
    logLimited(
        limiter, [&] { invitationLog.failure(LogLevel::error, description, failure); },
        [&](std::size_t count) {
            invitationLog.error("{} answers to invitations failed since the last such line; the last: {}: {}", count,
                description, failure.what());
        });
}

// An invitation refused before it is asked: once, then a line a minute with the count.
void logRefusal(const HttpStatusError& refusal)
{
    static thread_local WebSocketLogLimiter limiter;
    logLimited(
        limiter, [&] { invitationLog.warn("An invitation was refused: {}", refusal.what()); },
        [&](std::size_t count) {
            invitationLog.warn("{} invitations were refused since the last such line; the last: {}", count,
                refusal.what());
        });
}

// The device list's form of a paired device: its last known address.
registry::SyncDeviceInfo deviceOfPaired(const PairedDevice& device)
{
    // Connecting takes the device list's form, while the invited side knows its inviter only as a
    // paired device.
    registry::SyncDeviceInfo info;
    info.id = device.id;
    info.state = registry::SyncDeviceState::paired;
    info.deviceType = device.deviceType;
    info.address = device.lastAddress.toString();
    info.name = device.name;
    info.features = device.deviceFeatures;
    return info;
}

} // namespace

// The inviting half uses the single pending invitation and its stage, the invited half the map of
// inviters; the device lookup and the shutdown flag serve both.
struct LibraryInvitations::State {
    State(DeviceLookup lookup, registry::BramoLibraryRegistry& libraries, Connect connector)
        : pairedDevice(std::move(lookup)), registry(libraries), connect(std::move(connector))
    {
    }

    DeviceLookup pairedDevice;
    registry::BramoLibraryRegistry& registry;
    Connect connect;
    Duration answerTimeout = defaultAnswerTimeout;
    // The pending invitation; an all-zero peer when there is none.
    HostID invitedPeer{};
    NodeID invitingInstance;
    std::string invitingName;
    // Observable, so that invite can sleep until another task sets an outcome. It keeps the last
    // outcome after the invitation is cleared, until the next invite sets it back to waiting.
    ObservableValue<InvitationStage> stage{InvitationStage::waiting};
    // Devices that invited this one: the task asking and answering for the
    // device, and when its recent invitations came.
    struct Inviter {
        Task answering;
        std::deque<MonoTime> recent;
    };
    std::map<HostID, Inviter> inviters;
    // Never set back: a LibraryInvitations that was shut down stays so.
    bool shutDown = false;

    // Counts running tasks and not map entries, since a device stays in the map after its answer
    // for as long as its invitation times count.
    std::size_t answering() const
    {
        return static_cast<std::size_t>(std::count_if(
            inviters.begin(), inviters.end(), [](const auto& entry) { return entry.second.answering.running(); }));
    }
    // Drops invitation times older than the rate window, and devices with nothing left.
    void forgetOld(MonoTime now)
    {
        // Times are appended in order, so the oldest is in front and the loop can stop at the
        // first recent one. With the window of one minute, an invitation made at 0 s still counts
        // at 59 s and is dropped at 60 s. A device whose task is still running stays even without
        // times, as its entry holds the task.
        for (auto entry = inviters.begin(); entry != inviters.end();) {
            auto& recent = entry->second.recent;
            while (!recent.empty() && now - recent.front() >= invitationWindow)
                recent.pop_front();
            entry = recent.empty() && !entry->second.answering.running() ? inviters.erase(entry) : std::next(entry);
        }
    }

    bool pending() const { return !isAllZero(invitedPeer); }
    bool matches(const NodeID& sourceInstance, const HostID& peer) const
    {
        // An answer counts only for the same instance and the same peer, and only while the stage
        // is waiting. A second answer after an acceptance, dismissal or cancellation therefore
        // finds no match.
        return pending() && !invitingInstance.empty() && invitingInstance == sourceInstance && invitedPeer == peer
            && stage.get() == InvitationStage::waiting;
    }
    void clearPending()
    {
        invitedPeer = HostID{};
        invitingInstance = NodeID();
        invitingName.clear();
    }
};

// The lookup keeps a reference to the pairing store, which must outlive this object.
LibraryInvitations::LibraryInvitations(PairingStore& pairingStore, registry::BramoLibraryRegistry& registry,
                                       Connect connect)
    : LibraryInvitations([&pairingStore](const HostID& id) { return pairingStore.getDevice(id); }, registry,
                         std::move(connect))
{
}

LibraryInvitations::LibraryInvitations(DeviceLookup pairedDevice, registry::BramoLibraryRegistry& registry,
                                       Connect connect)
    : m_state(std::make_unique<State>(std::move(pairedDevice), registry, std::move(connect)))
{
}

LibraryInvitations::~LibraryInvitations() { endAnsweringTasks(); }

void LibraryInvitations::endAnsweringTasks()
{
    // The tasks are moved out and the map emptied before the first join. Joining can let other
    // tasks run, and a change they make to the map cannot then disturb this loop.
    std::vector<Task> tasks;
    for (auto& [id, inviter] : m_state->inviters)
        tasks.push_back(std::move(inviter.answering));
    m_state->inviters.clear();
    for (const Task& task : tasks) {
        // A task that gets here by itself, for instance through a callback that shuts down, would
        // wait for its own end forever.
        if (task == currentTask())
            continue;
        task.interrupt();
        task.joinUninterruptible();
    }
}

void LibraryInvitations::invite(const registry::SyncDeviceInfo& device, const NodeID& libraryInstance,
                                const std::string& libraryName, const StageCallback& stageCallback)
{
    State& state = *m_state;
    if (state.shutDown)
        refuseAfterShutdown();
    if (state.pending())
        throw std::runtime_error("An invitation is already pending");
    std::shared_ptr<BramoAPI> api = state.connect(device);
    // Connecting may have let another invitation in.
    if (state.pending())
        throw std::runtime_error("An invitation is already pending");

    // Recorded before the invitation is sent, so that an answer arriving while the call is still
    // under way already finds its match.
    state.invitedPeer = device.id;
    state.invitingInstance = libraryInstance;
    state.invitingName = libraryName;
    state.stage.set(InvitationStage::waiting);
    // Frees the slot on every way out, exceptions from the call or the callback included;
    // otherwise later invitations would be refused as already pending.
    struct ClearPending {
        State& state;
        HostID peer;
        ~ClearPending()
        {
            if (state.invitedPeer == peer)
                state.clearPending();
        }
    } clearOnExit{state, device.id};

    api->libraries().api().invite(libraryInstance, libraryName, BramoAPIAuthInfo{});
    stageCallback(InvitationStage::waiting);
    // Running out of time is no error: the stage is then still waiting, and the callback gets
    // waiting a second time. The invitation is cleared on return, so a late acceptance is answered
    // with 403.
    state.stage.waitUntil([](InvitationStage stage) { return stage != InvitationStage::waiting; },
                          state.answerTimeout);
    stageCallback(state.stage.get());
}

// Wakes a blocked invite, which reports the cancellation and clears the pending invitation itself.
void LibraryInvitations::cancelInvitation() { m_state->stage.set(InvitationStage::canceled); }

NodeID LibraryInvitations::notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                                    const KeyHash&)
{
    State& state = *m_state;
    PairedDevice device;
    try {
        // Looked up before the match, as the new instance needs the device; an unpaired peer gets
        // a 403 instead of the lookup's own error.
        device = state.pairedDevice(peer);
    } catch (const std::exception&) {
        throw HttpStatusError(403, "Unknown ID for invited peer");
    }
    if (!state.matches(sourceInstance, peer))
        throw HttpStatusError(403, "No matching invitation");
    NodeID target;
    try {
        // The instance is made before the stage changes. If that fails, the invitation is still
        // waiting and the peer's acceptance can be tried again until the timeout.
        target = state.registry.createNewInstance(sourceInstance, device);
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& failure) {
        invitationLog.failure(LogLevel::error, "Failed to create a new library instance for accepted invitation",
                              failure);
        throw HttpStatusError(500, "Failed to generate new library instance");
    }
    state.stage.set(InvitationStage::accepted);
    return target;
}

void LibraryInvitations::notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer)
{
    // A dismissal that matches nothing is ignored without an error, unlike an acceptance, as the
    // peer needs no result from it.
    if (m_state->matches(sourceInstance, peer))
        m_state->stage.set(InvitationStage::dismissed);
}

void LibraryInvitations::notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                                               const HostID& peer, registry::SyncServerLink::ShowInvitation show,
                                               registry::SyncServerLink::CloneAfterInvite clone,
                                               registry::SyncServerLink::ShowInvitationError error)
{
    State& state = *m_state;
    if (state.shutDown)
        refuseAfterShutdown();
    // An unpaired device throws here, before it gets an entry in the map.
    PairedDevice inviter = state.pairedDevice(peer);
    const MonoTime now = currentTime();
    // Done before the lookup below: it may erase entries, and the rate check must see only times
    // inside the window.
    state.forgetOld(now);
    try {
        auto known = state.inviters.find(peer);
        if (known != state.inviters.end() && known->second.answering.running())
            throw HttpStatusError(409, "An invitation from this device is waiting for an answer");
        if (known != state.inviters.end() && known->second.recent.size() >= invitationsPerWindow) {
            // The wait runs until the oldest counted invitation leaves the window, rounded up so
            // that a retry is not too early. With invitations at 0, 10, 20 and 30 s and a fifth at
            // 45.5 s, 14.5 s remain and the answer says 15 s.
            const auto wait
                = std::chrono::ceil<std::chrono::seconds>(known->second.recent.front() + invitationWindow - now);
            throw HttpStatusError(
                429, fmt::format("Too many invitations, try again in {} s", std::max<long long>(wait.count(), 1)));
        }
        if (state.answering() >= answeringLimit)
            throw HttpStatusError(503, "Too many invitations are waiting for an answer");
    } catch (const HttpStatusError& refusal) {
        logRefusal(refusal);
        throw;
    }
    // Only an invitation that passed the checks is recorded, so refused ones do not lengthen the
    // wait. The time is added before the task starts, which keeps the entry from being forgotten
    // during the window even if the task ends at once.
    State::Inviter& record = state.inviters[peer];
    record.recent.push_back(now);
    // The arguments are copied or moved into the task, which outlives this call.
    Task task = runTask(
        [this, sourceInstance, libraryName, inviter, show = std::move(show), clone = std::move(clone),
            error = std::move(error)] { answerInvitation(sourceInstance, libraryName, inviter, show, clone, error); });
    // The task may have ended already, and the record is looked up again in case it went.
    auto entry = state.inviters.find(peer);
    if (entry != state.inviters.end())
        entry->second.answering = std::move(task);
}

void LibraryInvitations::answerInvitation(const NodeID& sourceInstance, const std::string& libraryName,
                                          const PairedDevice& inviter,
                                          const registry::SyncServerLink::ShowInvitation& show,
                                          const registry::SyncServerLink::CloneAfterInvite& clone,
                                          const registry::SyncServerLink::ShowInvitationError& error)
{
    // Declared outside the second try, so that its handler can tell a failed acceptance from a
    // failed dismissal.
    bool accepted = false;
    try {
        accepted = show(sourceInstance, libraryName, inviter);
    } catch (const InterruptedException&) {
        return;
    } catch (const std::exception& failure) {
        // When the question itself fails there is no answer to pass on, so the inviter is not
        // contacted.
        invitationLog.failure(LogLevel::error, "Failed to ask about invitation", failure);
        return;
    }
    try {
        // Connected only after the user has answered, so that no connection is held open during
        // the question.
        std::shared_ptr<BramoAPI> api = m_state->connect(deviceOfPaired(inviter));
        BramoLibraryAPI& libraries = api->libraries().api();
        if (accepted) {
            // The inviter returns the id of the instance it made for this device, and the clone is
            // created under that id.
            NodeID target = libraries.acceptInvitation(sourceInstance, BramoAPIAuthInfo{});
            clone(inviter, sourceInstance, target, libraryName);
        } else {
            libraries.dismissInvitation(sourceInstance, BramoAPIAuthInfo{});
        }
    } catch (const InterruptedException&) {
        return;
    } catch (const std::exception& failure) {
        logFailedAnswer(accepted ? "Failed to accept invitation" : "Failed to dismiss invitation", failure);
        try {
            // A failure in the report is only logged, as the answer has already failed and nobody
            // waits for this task's result.
            error(accepted, failure.what());
        } catch (const std::exception& reportFailure) {
            invitationLog.failure(LogLevel::error, "Failed to report invitation error", reportFailure);
        }
    }
}

InvitationStage LibraryInvitations::stage() const { return m_state->stage.get(); }

// Read when invite begins to wait, so it is to be set before that.
void LibraryInvitations::setAnswerTimeout(Duration timeout) { m_state->answerTimeout = timeout; }

void LibraryInvitations::shutdown()
{
    State& state = *m_state;
    // Set before the tasks are joined, so that no new invitation gets in while shutdown waits for
    // the old ones.
    state.shutDown = true;
    // Only a pending invitation is canceled; without one, the stage keeps the last outcome.
    if (state.pending())
        state.stage.set(InvitationStage::canceled);
    endAnsweringTasks();
}

} // namespace quillo::sync
