/*
 * Checks how a refused access to the remote instance is handled, by letting the peer fail with a
 * chosen HTTP status. Each case compares the final message, how often the question was asked and
 * which re-authorization requests reached the peer.
 */
#include "librarystorage/sync/InstanceAuthorization.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

TEST(InstanceAuthorizationTest, ARefusalAsksOnceForReauthorizationOrFails)
{
    struct Case {
        const char* name;
        std::optional<int> status; // none: the probe succeeds
        bool reauthorize;
        const char* message;
        int questions;
        int requests;
    };
    // A 403 leads to one question, and the answer decides: yes sends one request and ends without
    // failure, no sends none and replaces the peer's "gone" by a message of its own. A 404 is not
    // asked about at all.
    for (const Case& c : {
             Case{"access works", std::nullopt, true, "(no failure)", 0, 0},
             Case{"403, re-authorisation wanted", 403, true, "(no failure)", 1, 1},
             Case{"403, none wanted", 403, false, "Not authorized to access the remote library instance", 1, 0},
             Case{"404 passes on", 404, true, "gone", 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            world::SyncPair pair(temp.path());
            if (c.status)
                pair.peer.nameFailure = HttpStatusError(*c.status, "gone");
            int questions = 0;
            const auto ask = [&] {
                ++questions;
                return c.reauthorize;
            };
            // The status is noted on the way out and the exception thrown on, because messageOf
            // hands back only text. It shows that a 404 keeps its type and status.
            std::optional<int> status;
            const std::string message = test::messageOf([&] {
                try {
                    checkInstanceAuthorization(pair.peer.getter(), pair.sourceID, pair.targetID, ask);
                } catch (const HttpStatusError& e) {
                    status = e.status();
                    throw;
                }
            });
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(questions, c.questions);
            // This has to be an ASSERT, since the first request is read next.
            ASSERT_EQ(static_cast<int>(pair.peer.reauthorizations.size()), c.requests);
            if (c.requests == 1) {
                EXPECT_EQ(pair.peer.reauthorizations[0].first, pair.sourceID);
                EXPECT_EQ(pair.peer.reauthorizations[0].second, pair.targetID);
            }
            if (c.status == 404) {
                EXPECT_EQ(status, 404);
            }
        });
    }
}

} // namespace
} // namespace quillo::sync
