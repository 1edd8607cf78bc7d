/*
 * Implements the registry interface without any library behind it. Calls that cannot answer
 * without a known instance end in the shared unknown(), which throws; the others return at once
 * with an empty, false or default result, or do nothing. No call changes the object, so the order
 * of calls does not matter.
 */
#pragma once
// A registry without libraries for tests of the peer server: every
// instance is unknown, nobody is a member.
#include <stdexcept>

#include "librarystorage/registry/BramoLibraryRegistry.h"

namespace quillo::sync::fakes {

class EmptyRegistry final : public registry::BramoLibraryRegistry {
public:
    // The reference points into this object, so the registry has to outlive whoever connects to
    // the signal; nothing here emits it.
    Signal<>& libraryListChangeSignal() override { return m_changes; }
    const std::vector<registry::LocalLibraryInfo>& libraries() const override { return m_libraries; }
    void notifyNewRevision(const NodeID&, const RevisionID&, const HostID&) override {}
    void notifyInviteToLibrary(const NodeID&, const std::string&, const HostID&) override { unknown(); }
    NodeID notifyInvitationAccepted(const NodeID&, const HostID&, const KeyHash&) override { unknown(); }
    void notifyInvitationDismissed(const NodeID&, const HostID&) override {}
    // Does not throw, unlike notifyInvitationAccepted: the caller gets a default NodeID.
    NodeID notifyRequestInvitation(const PairedDevice&) override { return {}; }
    bool notifyRequestReauthorization(Library&, const PairedDevice&) override { return false; }
    NodeID createNewInstance(const NodeID&, const PairedDevice&) override { unknown(); }
    void createRevision(const NodeID&) override { unknown(); }
    bool isMemberOfInstance(const NodeID&, const HostID&) override { return false; }
    registry::LocalLibraryInfo getLibraryInfo(const NodeID&) const override { unknown(); }
    registry::LocalLibraryInfo getLibraryInstanceInfo(const NodeID&) const override { unknown(); }
    registry::LocalLibraryInfo getLibraryInfoByURL(const std::string&) const override { unknown(); }
    LibraryRevision loadLibraryRevision(const NodeID&, const RevisionID&) override { unknown(); }
    RevisionDiff loadLibraryRevisionDiff(const NodeID&, const RevisionID&, const RevisionID&) override { unknown(); }
    void iterateAllFiles(const NodeID&, int, const FileCallback&) override { unknown(); }
    FileInformation getFileInformation(const NodeID&, const StrongChecksum&, int, FileAccessMode, bool) override
    {
        unknown();
    }
    FileStream getFileData(const NodeID&, const StrongChecksum&, FileAccessMode) override { unknown(); }
    FileStorageState getFileStorageState(const NodeID&, const std::vector<StrongChecksum>&) override { unknown(); }
    // A file that is not found is a normal answer to a lookup, so this gives a default URLNode
    // where getFileData throws.
    URLNode lookupAvailableFile(const NodeID&, const StrongChecksum&) const override { return {}; }

private:
    // The [[noreturn]] lets overrides with a result consist of this call alone, without a return
    // statement that would need a made-up value.
    [[noreturn]] static void unknown() { throw std::runtime_error("Unknown library instance ID: "); }

    Signal<> m_changes;
    // Stays empty, as nothing adds to it; it exists so that libraries() has an object to refer to.
    std::vector<registry::LocalLibraryInfo> m_libraries;
};

} // namespace quillo::sync::fakes
