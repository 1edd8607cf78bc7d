#pragma once
// A source device for the file-stage tests: one library instance whose
// files are served from memory by checksum; every request is recorded.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "librarystorage/registry/InstanceSyncHooks.h"
#include "tests/librarybase/peer/RefusingPeerAPIs.h"
#include "tests/librarystorage/sync/TransferSupport.h"

namespace quillo::test {

class FakeSourceLibrary final : public RefusingLibraryAPI {
public:
    PeerInputStream getFileData(const NodeID& instance, const PeerBytes& hash, FileAccessMode) override
    {
        requestedInstances.push_back(instance);
        requestedData.push_back(hash);
        const auto found = files.find(hash);
        if (found == files.end())
            throw std::runtime_error("No such file at the source");
        if (interruptMidway) {
            // The task waiting for the next bytes is interrupted.
            return [sent = false](char* data, std::size_t size) mutable -> std::size_t {
                if (sent)
                    throw InterruptedException();
                sent = true;
                std::memset(data, 'x', std::min<std::size_t>(size, 1000));
                return std::min<std::size_t>(size, 1000);
            };
        }
        return contentStream(found->second);
    }

    // Content served by checksum; may differ from what the checksum says.
    std::map<PeerBytes, std::string> files;
    bool interruptMidway = false;
    std::vector<NodeID> requestedInstances;
    std::vector<PeerBytes> requestedData;
};

class FakeSource final : public RefusingBramoAPI {
public:
    BramoLibraries libraries() override { return BramoLibraries(library); }

    FakeSourceLibrary library;
};

inline PeerBytes bytesOf(const StrongChecksum& checksum) { return PeerBytes(checksum.begin(), checksum.end()); }

// A getter over the source that counts its calls.
struct SourceGetter {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    int calls = 0;
    registry::PeerAPIGetter getter()
    {
        return [this]() -> std::shared_ptr<BramoAPI> {
            ++calls;
            return source;
        };
    }
};

} // namespace quillo::test
