#pragma once
// The library instances a test peer pretends to hold: read from a fixture
// file, each given a small revision history (three revisions) in a
// temporary folder that is removed again with the fixture.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"

namespace quillo {

struct FixtureInstance {
    NodeID instance;
    NodeID library;
    std::string name;
    std::vector<HostID> members;
    std::unique_ptr<FolderLibraryRevStorage> revisions;

    bool hasMember(const HostID& host) const;
};

class PeerFixture {
public:
    // Reads {"instances": [{"instance", "library", "name", "members"}]} and
    // makes each instance's revisions; runs in a task. Throws with the
    // file's name when it cannot be read.
    explicit PeerFixture(const std::filesystem::path& file);
    ~PeerFixture();
    PeerFixture(const PeerFixture&) = delete;
    PeerFixture& operator=(const PeerFixture&) = delete;

    const std::vector<FixtureInstance>& instances() const { return m_instances; }
    // None when the fixture has no such instance.
    FixtureInstance* find(const NodeID& instance);

private:
    std::filesystem::path m_folder;
    std::vector<FixtureInstance> m_instances;
};

} // namespace quillo
