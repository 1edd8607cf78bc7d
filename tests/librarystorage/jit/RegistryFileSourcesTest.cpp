/*
 * Checks how the registry's loaded libraries are turned into the answers the storage handler
 * needs: who holds a file node, and where its local copy is. A library with one file in one event
 * and three further instances is prepared and loaded, then queried by file ID. The file's missing
 * flag is switched in between, and the same sources object must follow it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/jit/RegistryFileSources.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::jit {
namespace {

using registry::fakes::FakePayload;
using registry::fakes::host;

TEST(RegistryFileSources, NamesTheLoadedLibrariesHoldingAFileNodeAndTheirOtherInstances)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        registry::fakes::Fixture f;
        // Declared out here because the prepare callback fills them in while the library is
        // loaded, and the checks afterwards compare against them.
        NodeID onTwo, onThree, withoutDevice;
        Node<FileNodeData> file;
        f.prepare = [&](FakePayload& payload) {
            onTwo = payload.addInstance(host(2));
            onThree = payload.addInstance(host(3));
            // An instance without a Device node is named by its own host id.
            withoutDevice = payload.addInstance(host(4));
            // An empty node takes the place of the device, so the host ID can only come from the
            // instance itself.
            payload.instance(withoutDevice).device(Node<DeviceNodeData>());
            payload.library().rootNode().loadURL(urlNode(temp.path() / "lib"));
            EventNodeData eventData;
            eventData.localPath = NodePath(Text("Trip"));
            // The event's folder "Trip" and the file's path "a.jpg" add up to the path expected at
            // the end, lib/Trip/a.jpg.
            auto trip = payload.library().create(std::move(eventData));
            payload.library().rootNode().events().add(trip);
            FileNodeData data;
            data.path = NodePath(Text("a.jpg"));
            data.checksum.fill(3);
            file = payload.library().create(std::move(data));
            trip.files().add(file);
            file.localFlags().missing(true);
        };
        auto payload = f.registry.loadLibrary(temp.path() / "lib", false);
        RegistryFileSources sources(f.registry);
        // Sources are asked by persistent ID, while the node at hand gives its runtime ID, so the
        // library has to translate.
        const NodeID fileID = payload->library().getNodeID(file.runtimeID());
        StrongChecksum checksum{};
        checksum.fill(3);

        std::vector<FileHolder> holders = sources.holdersOf(fileID);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders[0].ownInstance, payload->identity().instanceID);
        // A missing file still has its library as a holder, because the other instances may have
        // it; it is only not present here.
        EXPECT_FALSE(holders[0].presentHere);
        EXPECT_THAT(holders[0].otherInstances,
            ::testing::UnorderedElementsAre(RemoteInstance{onTwo, host(2)}, RemoteInstance{onThree, host(3)},
                RemoteInstance{withoutDevice, host(4)}));
        EXPECT_FALSE(sources.lookupAvailableFile(fileID, checksum));
        EXPECT_TRUE(sources.holdersOf(NodeID::generate()).empty());

        // No reload follows: the flag is read anew with each query, so the holder and the local
        // URL change at once.
        file.localFlags().missing(false);
        EXPECT_TRUE(sources.holdersOf(fileID)[0].presentHere);
        EXPECT_EQ(sources.lookupAvailableFile(fileID, checksum), URL::fromNativePath(temp.path() / "lib/Trip/a.jpg"));
        f.registry.dispose();
    });
}

} // namespace
} // namespace quillo::jit
