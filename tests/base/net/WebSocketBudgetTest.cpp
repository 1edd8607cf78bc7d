#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/net/WebSocketBudget.h"

namespace quillo::wsbudget_test {

using Kind = WebSocketBudget::CallerKind;

// A budget of small units: a total of 4, a share of 2 per caller, a pool
// of 3 for unidentified callers and one of 2 for checked ones.
std::shared_ptr<WebSocketBudget> smallBudget()
{
    WebSocketBudget::Limits limits;
    limits.total = 4;
    limits.perCaller = 2;
    limits.unidentified = 3;
    limits.checked = 2;
    return std::make_shared<WebSocketBudget>(limits);
}

// One connection's account that records whether the budget ended it.
struct Connection {
    bool endedByBudget = false;
    WebSocketBudget::Account account;

    Connection(const std::shared_ptr<WebSocketBudget>& budget, Kind kind, const std::string& id)
        : account(budget, kind, id, [this] { endedByBudget = true; })
    {
    }
};

TEST(WebSocketBudget, OneDeviceTakesItsShareAndNoMore)
{
    auto budget = smallBudget();
    Connection b1(budget, Kind::device, "B");
    Connection b2(budget, Kind::device, "B");
    ASSERT_TRUE(b1.account.take(1));
    ASSERT_TRUE(b2.account.take(1));
    // B's share is full: its next bytes end the connection asking, the
    // other one keeps its message.
    EXPECT_FALSE(b2.account.take(1));
    EXPECT_TRUE(b2.account.ended());
    EXPECT_FALSE(b1.endedByBudget);
    EXPECT_EQ(budget->heldBy(Kind::device, "B"), 1u);

    // Everyone else still has room.
    struct Other {
        const char* name;
        Kind kind;
        std::string id;
    };
    const std::vector<Other> others = {
        {"another device", Kind::device, "A"},
        {"a call of our own to B", Kind::ownCall, "B"},
        {"the page", Kind::unidentified, ""},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.name);
        Connection connection(budget, other.kind, other.id);
        EXPECT_TRUE(connection.account.take(2));
        EXPECT_FALSE(b1.endedByBudget);
    }
    EXPECT_EQ(budget->held(), 1u);
}

// A reply to a call of our own may be as large as the total, more than a
// device's share: a large library's revisions come that way.
TEST(WebSocketBudget, ARepliesToOurOwnCallMayTakeMoreThanADevicesShare)
{
    auto budget = smallBudget();
    Connection own(budget, Kind::ownCall, "B");
    EXPECT_TRUE(own.account.take(3));
    EXPECT_FALSE(own.endedByBudget);
    EXPECT_EQ(budget->heldBy(Kind::ownCall, "B"), 3u);
    Connection device(budget, Kind::device, "B");
    EXPECT_TRUE(device.account.take(1));
    EXPECT_FALSE(device.account.take(2)); // past the device's share of 2
}

TEST(WebSocketBudget, WithinAShareTheLargestUnfinishedMessageGoes)
{
    auto budget = smallBudget();
    struct Case {
        const char* name;
        Kind kind;
        std::size_t held, asking, more;
        bool largerEnded; // else the one asking fails
    };
    const std::vector<Case> cases = {
        {"a device's smaller message grows", Kind::device, 2, 0, 1, true},
        {"a device's larger message grows", Kind::device, 1, 1, 1, false},
        {"a stranger holding nothing arrives", Kind::unidentified, 3, 0, 1, true},
        {"a stranger holding nothing needs as much as the largest holds", Kind::unidentified, 3, 0, 3, true},
        {"a device holding nothing needs its whole share", Kind::device, 2, 0, 2, true},
        {"a stranger's message would be the largest", Kind::unidentified, 2, 1, 2, false},
        {"a stranger's message would be as large as the largest", Kind::unidentified, 2, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection larger(budget, c.kind, "X");
        Connection asking(budget, c.kind, "X");
        ASSERT_TRUE(larger.account.take(c.held));
        if (c.asking > 0) {
            ASSERT_TRUE(asking.account.take(c.asking));
        }
        EXPECT_EQ(asking.account.take(c.more), c.largerEnded);
        EXPECT_EQ(larger.endedByBudget, c.largerEnded);
        EXPECT_EQ(larger.account.ended(), c.largerEnded);
        EXPECT_EQ(asking.account.ended(), !c.largerEnded);
        EXPECT_FALSE(asking.endedByBudget); // its own reader ends it
        EXPECT_EQ(budget->held(), c.largerEnded ? c.asking + c.more : c.held);
    }
    EXPECT_EQ(budget->held(), 0u);
}

TEST(WebSocketBudget, UnidentifiedCallersAndDevicesDoNotCrowdEachOtherOut)
{
    auto budget = smallBudget();
    Connection a(budget, Kind::device, "A");
    Connection b(budget, Kind::device, "B");
    ASSERT_TRUE(a.account.take(2));
    ASSERT_TRUE(b.account.take(2)); // the total is full
    Connection page(budget, Kind::unidentified, "");
    Connection stranger(budget, Kind::unidentified, "");
    ASSERT_TRUE(stranger.account.take(3)); // the pool is full too
    // The page's bytes end the stranger, never a device's message.
    EXPECT_TRUE(page.account.take(1));
    EXPECT_TRUE(stranger.endedByBudget);
    EXPECT_FALSE(a.endedByBudget || b.endedByBudget);
    EXPECT_EQ(budget->unidentifiedHeld(), 1u);
}

// The page's sockets (callers that passed the request check) have a pool
// that other strangers cannot take, and they cannot take the strangers'.
TEST(WebSocketBudget, CheckedCallersHaveAPoolOfTheirOwn)
{
    auto budget = smallBudget();
    Connection stranger(budget, Kind::unidentified, "");
    ASSERT_TRUE(stranger.account.take(3)); // the strangers' pool is full
    Connection page(budget, Kind::checked, "");
    EXPECT_TRUE(page.account.take(2));
    EXPECT_FALSE(stranger.endedByBudget);
    EXPECT_EQ(budget->checkedHeld(), 2u);
    EXPECT_EQ(budget->unidentifiedHeld(), 3u);

    // Both pools full: a new stranger ends a stranger, never the page.
    Connection newcomer(budget, Kind::unidentified, "");
    EXPECT_TRUE(newcomer.account.take(1));
    EXPECT_TRUE(stranger.endedByBudget);
    EXPECT_FALSE(page.endedByBudget);
    // And the page's next bytes do not fit its own pool: they end no stranger.
    Connection secondPage(budget, Kind::checked, "");
    EXPECT_FALSE(secondPage.account.take(3));
    EXPECT_FALSE(newcomer.endedByBudget);
}

// What a connection's message may grow to without ending another's.
TEST(WebSocketBudget, TheRoomOfAMessageIsWhatItsShareAndTheTotalLeave)
{
    auto budget = smallBudget();
    Connection a(budget, Kind::device, "A");
    Connection b(budget, Kind::device, "B");
    Connection stranger(budget, Kind::unidentified, "");
    ASSERT_TRUE(a.account.take(2));
    ASSERT_TRUE(b.account.take(1));
    ASSERT_TRUE(stranger.account.take(1));
    struct Case {
        const char* name;
        Kind kind;
        std::string id;
        std::size_t room;
    };
    const std::vector<Case> cases = {
        {"a full share", Kind::device, "A", 0},
        {"a share half taken", Kind::device, "B", 1},
        {"a new device, by the total", Kind::device, "C", 1},
        {"a call of our own, by the total", Kind::ownCall, "C", 1},
        {"the strangers' pool", Kind::unidentified, "", 2},
        {"the checked callers' pool", Kind::checked, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(budget, c.kind, c.id);
        EXPECT_EQ(connection.account.room(), c.room);
    }
    // A connection's own message counts in its room.
    EXPECT_EQ(b.account.room(), 2u);
    EXPECT_EQ(a.account.room(), 2u);
}

TEST(WebSocketBudget, AFullTotalEndsMessagesOfTheCallerHoldingMost)
{
    auto budget = smallBudget();
    Connection a1(budget, Kind::device, "A");
    Connection a2(budget, Kind::device, "A");
    Connection b(budget, Kind::device, "B");
    ASSERT_TRUE(a1.account.take(1));
    ASSERT_TRUE(a2.account.take(1));
    ASSERT_TRUE(b.account.take(1));
    Connection own(budget, Kind::ownCall, "C");
    ASSERT_TRUE(own.account.take(1)); // the total is full

    // D asks for one: A holds two, more than D would; one of A's goes.
    Connection d(budget, Kind::device, "D");
    EXPECT_TRUE(d.account.take(1));
    EXPECT_NE(a1.endedByBudget, a2.endedByBudget);
    EXPECT_EQ(budget->heldBy(Kind::device, "A"), 1u);

    // Everyone holds one now: no caller holds more than D would, D fails.
    EXPECT_FALSE(d.account.take(1));
    EXPECT_TRUE(d.account.ended());
    EXPECT_FALSE(b.endedByBudget || own.endedByBudget);
    EXPECT_EQ(budget->held(), 3u);
}

TEST(WebSocketBudget, ACompleteMessageStaysCountedUntilItIsHandled)
{
    auto budget = smallBudget();
    std::shared_ptr<void> kept;
    {
        Connection b(budget, Kind::device, "B");
        ASSERT_TRUE(b.account.take(2));
        kept = b.account.keep();
        EXPECT_EQ(b.account.held(), 0u);
        EXPECT_EQ(budget->heldBy(Kind::device, "B"), 2u);
        // B's share is full of the message being handled: nothing more fits,
        // and nothing can be ended for it.
        EXPECT_FALSE(b.account.take(1));
        Connection other(budget, Kind::device, "B");
        EXPECT_FALSE(other.account.take(1));
    }
    // The kept message outlives the connection.
    EXPECT_EQ(budget->heldBy(Kind::device, "B"), 2u);
    kept.reset();
    EXPECT_EQ(budget->held(), 0u);
    Connection again(budget, Kind::device, "B");
    EXPECT_TRUE(again.account.take(2));
}

} // namespace quillo::wsbudget_test
