// Every reader of JSON from outside that was bounded before the hostile
// inputs of the peer, page and pairing interfaces were: replies of peers,
// revision records, field values of other devices' revisions, export
// settings, the column store's format file and lsblk's output. Each refuses
// 100,000 nested arrays on a task's stack.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/columnstore/ColumnStoreInfo.h"
#include "base/drives/DriveEnumeration.h"
#include "librarybase/deserialize/ValueDecoding.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/schema/ExportSettings.h"
#include "librarybase/schema/JsonString.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"

namespace quillo::outsidejsonnesting_test {

// Each case wraps one reader in a closure, and the loop at the end runs it inside a task and looks
// for the depth limit in the failure text. Most readers get an object with the deep arrays under
// one member, while the lsblk case builds its own text around the bare arrays. NoGraph is the
// context that decoding a field value requires: it throws on any reference and drops deferred
// URLs, so a decode that went looking for a node would fail with a different message.
struct NoGraph final : ValueDecodingContext {
    RuntimeNodeID resolveReference(const NodeID&) const override { throw std::runtime_error("no graph"); }
    void deferURL(URLNode&, URL) override {}
    NodePathOrigin pathOrigin() const override { return NodePathOrigin::otherDevice; }
};

TEST(OutsideJsonNesting, EveryReaderRefusesDeepInputInsideATask)
{
    const std::string deep = test::nestedJsonArrays();
    // Readers that expect an object at the top get one, so they don't stop at the first character
    // for having been given an array.
    const std::string member = test::objectWithNestedMember("x");
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    // The closures capture by reference, which holds because they run before deep and member go
    // out of scope.
    const std::vector<Case> cases = {
        {"API information reply", [&] { peerValueFromJson<BramoAPIInformation>(member); }},
        {"instance status list reply", [&] { peerValueFromJson<std::vector<InstanceStatus>>("[" + member + "]"); }},
        {"file information reply", [&] { peerValueFromJson<FileInformation>(member); }},
        {"metadata reply", [&] { peerValueFromJson<Metadata>(member); }},
        {"revision", [&] { revisionFromJson(member); }},
        {"revision info", [&] { revisionInfoFromJson(member); }},
        {"revision diff", [&] { revisionDiffFromJson(member); }},
        {"JSON field value of a revision",
            [&] {
                NoGraph graph;
                JsonString value;
                // The value goes in as text, the way a record carries it; the JSON inside that
                // text is what nests too deep.
                decoding::decodeValue(SerializedValue(std::string_view(member)), value, graph);
            }},
        {"export settings", [&] { exportSettingsFromJson(member); }},
        {"column store format file", [&] { parseFormatJson(member); }},
        {"lsblk output",
            [&] {
                std::vector<DriveInfo> drives;
                // The arrays stand where the list of devices belongs, so the outer object is well
                // formed and the depth is met inside it.
                appendBlockDevices(R"({"blockdevices": )" + deep + "}", drives);
            }},
    };
    for (const Case& c : cases) {
        test::runInLoop([&] {
            // The failure is turned into text within the task, so no exception leaves it. A reader
            // that accepted the input would give the text for no failure, and the search below
            // would miss.
            const std::string message = test::messageOf(c.read);
            // Only the part about the limit is searched for, which leaves each reader free to put
            // its own words around it.
            EXPECT_NE(message.find("more than 64 levels deep"), std::string::npos) << c.name << ": " << message;
        });
    }
}

} // namespace quillo::outsidejsonnesting_test
