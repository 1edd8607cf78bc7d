#include <functional>
#include <memory>
#include <optional>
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

// Since when a caller's unfinished messages hold more than a device's share
// together: from the moment they pass it while they stay above, until one
// of them is whole, dropped or ended to make room.
TEST(WebSocketBudget, AClockTellsSinceWhenACallersUnfinishedMessagesHoldMoreThanAShare)
{
    struct Case {
        const char* name;
        std::function<void(Connection& message, std::shared_ptr<WebSocketBudget>& budget)> end;
    };
    std::shared_ptr<void> kept;
    const std::vector<Case> cases = {
        {"whole, while it is handled", [&](Connection& message, auto&) { kept = message.account.keep(); }},
        {"dropped", [](Connection& message, auto&) { message.account.release(); }},
        {"ended to make room", [](Connection&, auto& budget) {
             Connection device(budget, Kind::device, "D");
             EXPECT_TRUE(device.account.take(1)); // past the total: one of B's answers ends
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = smallBudget();
        // Answers to our own calls, which may hold more than the share of 2.
        Connection first(budget, Kind::ownCall, "B");
        Connection second(budget, Kind::ownCall, "B");
        ASSERT_TRUE(first.account.take(2));
        EXPECT_FALSE(first.account.overShareSince()); // at the share, not above it
        ASSERT_TRUE(second.account.take(1));
        const std::optional<MonoTime> since = first.account.overShareSince();
        ASSERT_TRUE(since);
        EXPECT_EQ(second.account.overShareSince(), since);
        ASSERT_TRUE(second.account.take(1));
        EXPECT_EQ(first.account.overShareSince(), since);
        Connection other(budget, Kind::ownCall, "C");
        EXPECT_FALSE(other.account.overShareSince());

        c.end(second, budget);
        EXPECT_FALSE(first.account.overShareSince());
        kept.reset();
    }
    // The strangers' pool, larger than a share here, has no clock.
    auto budget = smallBudget();
    Connection stranger(budget, Kind::unidentified, "");
    ASSERT_TRUE(stranger.account.take(3));
    EXPECT_FALSE(stranger.account.overShareSince());
}

// When the clock runs out, the caller's largest unfinished messages end
// until the rest fit the share; the device's own calls and other callers
// keep theirs.
TEST(WebSocketBudget, WhenTheClockRunsOutTheLargestMessagesEndUntilTheRestFitTheShare)
{
    WebSocketBudget::Limits limits;
    limits.total = 16;
    limits.perCaller = 2;
    auto budget = std::make_shared<WebSocketBudget>(limits);
    Connection large(budget, Kind::ownCall, "B");
    Connection middle(budget, Kind::ownCall, "B");
    Connection small(budget, Kind::ownCall, "B");
    Connection calls(budget, Kind::device, "B");
    Connection other(budget, Kind::ownCall, "C");
    ASSERT_TRUE(large.account.take(3));
    ASSERT_TRUE(middle.account.take(2));
    ASSERT_TRUE(small.account.take(1));
    ASSERT_TRUE(calls.account.take(2));
    ASSERT_TRUE(other.account.take(3));

    small.account.endOverShare();
    EXPECT_TRUE(large.endedByBudget && large.account.endedOverShare());
    EXPECT_TRUE(middle.endedByBudget && middle.account.endedOverShare());
    EXPECT_FALSE(small.endedByBudget || calls.endedByBudget || other.endedByBudget);
    EXPECT_FALSE(small.account.endedOverShare());
    EXPECT_EQ(budget->heldBy(Kind::ownCall, "B"), 1u);
    EXPECT_FALSE(small.account.overShareSince());
    EXPECT_TRUE(other.account.overShareSince());
}

} // namespace quillo::wsbudget_test
