/*
 * Joins two real LibraryInvitations objects through fake peers, so a call made on one side runs
 * the other side's code directly, without a network. In TwoDevices, A's invite goes through peerB
 * to the invited side, whose prompt, clone and error callbacks come from InvitedUser; the answer
 * returns through peerA to the inviting side, which asks registryA for a new instance. Both sides
 * look devices up in the one paired map. Tests steer by changing plain flags and read the outcome
 * from the recorded vectors.
 */
#pragma once
// Two devices that invite each other in one process: A invites through a
// peer API whose "invite" reaches B's invitations object, and B answers
// through a peer API whose "acceptInvitation" and "dismissInvitation" reach
// A's. B's user answers as the test says, after the test opens a gate when
// it asks for one.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "librarybase/peer/RefusingPeerAPIs.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/LibraryInvitations.h"
#include "support/Gate.h"

namespace quillo::sync::test {

using quillo::test::notInThisTest;

inline HostID hostOf(std::uint8_t fill)
{
    // Every byte gets the same value, so a test can name a device by one small number: hostOf(1)
    // and hostOf(2) differ.
    HostID id{};
    id.fill(fill);
    return id;
}

// Only creates instances; every other registry call is out of these tests.
class InstanceCreatingRegistry final : public registry::BramoLibraryRegistry {
public:
    NodeID createNewInstance(const NodeID& localInstance, const PairedDevice& remoteDevice) override
    {
        // Throws before anything is recorded, so created holds the successful calls only. Tests
        // follow the id returned here across to B's clone callback.
        if (failCreation)
            throw std::runtime_error("library is not loaded");
        NodeID id = NodeID::generate();
        created.push_back({localInstance, remoteDevice.id, id});
        return id;
    }

    struct Created {
        NodeID source;
        HostID device;
        NodeID instance;
    };
    std::vector<Created> created;
    bool failCreation = false;

    // These bodies have no return statement, even where a value is due, so they rely on
    // notInThisTest not returning.
    Signal<>& libraryListChangeSignal() override { notInThisTest(); }
    const std::vector<registry::LocalLibraryInfo>& libraries() const override { notInThisTest(); }
    void notifyNewRevision(const NodeID&, const RevisionID&, const HostID&) override { notInThisTest(); }
    void notifyInviteToLibrary(const NodeID&, const std::string&, const HostID&) override { notInThisTest(); }
    NodeID notifyInvitationAccepted(const NodeID&, const HostID&, const KeyHash&) override { notInThisTest(); }
    void notifyInvitationDismissed(const NodeID&, const HostID&) override { notInThisTest(); }
    NodeID notifyRequestInvitation(const PairedDevice&) override { notInThisTest(); }
    bool notifyRequestReauthorization(Library&, const PairedDevice&) override { notInThisTest(); }
    void createRevision(const NodeID&) override { notInThisTest(); }
    bool isMemberOfInstance(const NodeID&, const HostID&) override { notInThisTest(); }
    registry::LocalLibraryInfo getLibraryInfo(const NodeID&) const override { notInThisTest(); }
    registry::LocalLibraryInfo getLibraryInstanceInfo(const NodeID&) const override { notInThisTest(); }
    registry::LocalLibraryInfo getLibraryInfoByURL(const std::string&) const override { notInThisTest(); }
    LibraryRevision loadLibraryRevision(const NodeID&, const RevisionID&) override { notInThisTest(); }
    RevisionDiff loadLibraryRevisionDiff(const NodeID&, const RevisionID&, const RevisionID&) override
    {
        notInThisTest();
    }
    void iterateAllFiles(const NodeID&, int, const FileCallback&) override { notInThisTest(); }
    FileInformation getFileInformation(const NodeID&, const StrongChecksum&, int, FileAccessMode, bool) override
    {
        notInThisTest();
    }
    FileStream getFileData(const NodeID&, const StrongChecksum&, FileAccessMode) override { notInThisTest(); }
    FileStorageState getFileStorageState(const NodeID&, const std::vector<StrongChecksum>&) override
    {
        notInThisTest();
    }
    URLNode lookupAvailableFile(const NodeID&, const StrongChecksum&) const override { notInThisTest(); }
};

// The library interface of a device as the other device reaches it.
class ForwardingLibraryAPI final : public quillo::test::RefusingLibraryAPI {
public:
    // TwoDevices sets onInvite on B's peer and the other two on A's. Calling one that is unset
    // throws std::bad_function_call.
    std::function<void(const NodeID&, const std::string&)> onInvite;
    std::function<NodeID(const NodeID&)> onAccept;
    std::function<void(const NodeID&)> onDismiss;

    // The auth info is dropped: who is calling is decided by the hook, which TwoDevices ties to a
    // fixed device.
    void invite(const NodeID& source, const std::string& name, const BramoAPIAuthInfo&) override
    {
        onInvite(source, name);
    }
    NodeID acceptInvitation(const NodeID& source, const BramoAPIAuthInfo&) override { return onAccept(source); }
    void dismissInvitation(const NodeID& source, const BramoAPIAuthInfo&) override { onDismiss(source); }
};

class ForwardingPeer final : public quillo::test::RefusingBramoAPI {
public:
    BramoLibraries libraries() override { return BramoLibraries(library); }
    ForwardingLibraryAPI library;
};

// What B's user answers, and what B's callbacks received.
struct InvitedUser {
    bool accept = true;
    bool throwWhenAsked = false;
    quillo::test::Gate answer; // opened by the test when "waitForTest" is set
    bool waitForTest = false;

    std::vector<std::string> asked;    // "<library name> from <inviter name>"
    std::vector<NodeID> clonedInstances;
    // The flag is true when the failed answer was an acceptance and false for a dismissal.
    std::vector<std::pair<bool, std::string>> errors;

    registry::SyncServerLink::ShowInvitation show()
    {
        // Holds this, so the InvitedUser must outlive its prompts. The name is recorded before the
        // throw and the gate, which lets a test see a prompt that is still open. accept is read
        // after the gate, so a change made while the prompt waits still counts.
        return [this](const NodeID&, const std::string& name, const PairedDevice& inviter) {
            asked.push_back(name + " from " + inviter.name);
            if (throwWhenAsked)
                throw std::runtime_error("prompt failed");
            if (waitForTest)
                answer.pass();
            return accept;
        };
    }
    registry::SyncServerLink::CloneAfterInvite clone()
    {
        return [this](const PairedDevice&, const NodeID&, const NodeID& instance, const std::string&) {
            clonedInstances.push_back(instance);
        };
    }
    registry::SyncServerLink::ShowInvitationError error()
    {
        return [this](bool accepting, const std::string& message) { errors.emplace_back(accepting, message); };
    }
};

struct TwoDevices {
    // Fill values for hostOf. Tests use 9 for a device that is not paired.
    static constexpr std::uint8_t a = 1, b = 2, c = 3;

    TwoDevices()
    {
        for (std::uint8_t fill : {a, b, c}) {
            PairedDevice device;
            device.id = hostOf(fill);
            device.name = "device " + std::to_string(fill);
            device.lastAddress = SocketAddress{"10.0.0." + std::to_string(fill), 0};
            paired[device.id] = device;
        }
        // The hooks hold this, as do the connectors below, so a TwoDevices must stay where it was
        // built. The inviter is fixed as a and the answering device as b.
        peerB->library.onInvite = [this](const NodeID& source, const std::string& name) {
            invitedSide.notifyInviteToLibrary(source, name, hostOf(a), user.show(), user.clone(), user.error());
        };
        peerA->library.onAccept = [this](const NodeID& source) {
            return invitingSide.notifyInvitationAccepted(source, hostOf(b), KeyHash{});
        };
        peerA->library.onDismiss = [this](const NodeID& source) {
            invitingSide.notifyInvitationDismissed(source, hostOf(b));
        };
    }

    LibraryInvitations::DeviceLookup lookup(std::map<HostID, PairedDevice>& known)
    {
        // Holds the map by reference, so a test that erases or adds a device changes what both
        // sides know from the next lookup on.
        return [&known](const HostID& id) {
            auto found = known.find(id);
            if (found == known.end())
                throw std::runtime_error("Device is not paired");
            return found->second;
        };
    }

    registry::SyncDeviceInfo deviceB() const
    {
        registry::SyncDeviceInfo info;
        info.id = hostOf(b);
        info.state = registry::SyncDeviceState::connected;
        info.name = "device 2";
        return info;
    }

    // Invites B into "instance" and records the stages A reports.
    void invite()
    {
        // Returns when the invitation has ended, not when B has been asked, so a test that wants
        // to act in between runs this in a task. Stages are appended and not cleared here.
        invitingSide.invite(deviceB(), instance, "Holidays", [this](InvitationStage stage) { stages.push_back(stage); });
    }

    std::map<HostID, PairedDevice> paired; // both devices know all three
    InstanceCreatingRegistry registryA;
    InstanceCreatingRegistry registryB;
    InvitedUser user;
    std::shared_ptr<ForwardingPeer> peerA = std::make_shared<ForwardingPeer>();
    std::shared_ptr<ForwardingPeer> peerB = std::make_shared<ForwardingPeer>();
    bool bReachable = true;
    bool aReachable = true;
    std::vector<registry::SyncDeviceInfo> aReachedAs; // how B connected to A
    NodeID instance = NodeID::generate();
    std::vector<InvitationStage> stages;

    // The two invitation objects come last because their callbacks use the members above; this way
    // they are also destroyed first. The flag is read at each connection, so a test can cut and
    // restore the link.
    LibraryInvitations invitingSide{lookup(paired), registryA,
                                    [this](const registry::SyncDeviceInfo& device) -> std::shared_ptr<BramoAPI> {
                                        if (device.id != hostOf(b) || !bReachable)
                                            throw std::runtime_error("Connection refused");
                                        return peerB;
                                    }};
    LibraryInvitations invitedSide{lookup(paired), registryB,
                                   [this](const registry::SyncDeviceInfo& device) -> std::shared_ptr<BramoAPI> {
                                       // Recorded before the check, so attempts that are refused
                                       // count too.
                                       aReachedAs.push_back(device);
                                       if (device.id != hostOf(a) || !aReachable)
                                           throw std::runtime_error("Connection refused");
                                       return peerA;
                                   }};
};

} // namespace quillo::sync::test
