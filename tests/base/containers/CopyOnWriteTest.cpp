/*
 * Checks when a copy-on-write handle shares its payload, copies it and frees it. A counting
 * payload makes this visible: copying handles must leave the copy count alone, and a write may
 * raise it only while another handle shares the payload.
 */
#include "base/containers/CopyOnWrite.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Counts the payloads alive and the deep copies made.
struct Payload {
    static inline int alive = 0;
    static inline int copies = 0;
    Payload() { ++alive; }
    Payload(const Payload& other) : value(other.value) { ++alive, ++copies; }
    // Assignment creates no object, so neither counter changes.
    Payload& operator=(const Payload&) = default;
    ~Payload() { --alive; }
    int value = 0;
};

class CopyOnWriteTest : public testing::Test {
protected:
    void SetUp() override { Payload::alive = Payload::copies = 0; }
    // The handles of a test body are gone by now, so a count other than 0 means a leak or a double
    // release.
    void TearDown() override { EXPECT_EQ(Payload::alive, 0); }
};

TEST_F(CopyOnWriteTest, FirstWriteCreatesAnEmptyPayload)
{
    CopyOnWrite<Payload> handle;
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.get(), nullptr);
    // There is nothing to copy yet, so the write makes a default payload.
    handle.getForWrite()->value = 3;
    EXPECT_TRUE(handle);
    EXPECT_EQ(handle.get()->value, 3);
    EXPECT_EQ(Payload::alive, 1);
}

TEST_F(CopyOnWriteTest, SharedPayloadIsCopiedOnceOnWrite)
{
    CopyOnWrite<Payload> a;
    a.getForWrite()->value = 1;
    CopyOnWrite<Payload> b = a;
    CopyOnWrite<Payload> c;
    c = b;
    EXPECT_EQ(a.get(), c.get());
    EXPECT_EQ(Payload::copies, 0);

    b.getForWrite()->value = 2;
    EXPECT_EQ(Payload::copies, 1);
    EXPECT_EQ(a.get()->value, 1);
    EXPECT_EQ(c.get()->value, 1);
    EXPECT_EQ(b.get()->value, 2);

    b.getForWrite()->value = 4; // b alone owns its copy now
    EXPECT_EQ(Payload::copies, 1);

    a.getForWrite(); // still shared with c
    EXPECT_EQ(Payload::copies, 2);
    c.getForWrite(); // the last holder of the original writes in place
    EXPECT_EQ(Payload::copies, 2);
    // The original, now held by c, and one copy each for a and b.
    EXPECT_EQ(Payload::alive, 3);
}

TEST_F(CopyOnWriteTest, LastHandleReleasesThePayload)
{
    CopyOnWrite<Payload> a;
    a.getForWrite();
    {
        CopyOnWrite<Payload> b = a;
        // Assigning an empty handle gives up the share of a; b keeps the payload alive until its
        // scope ends.
        a = CopyOnWrite<Payload>();
        EXPECT_EQ(Payload::alive, 1);
    }
    EXPECT_EQ(Payload::alive, 0);

    CopyOnWrite<Payload> self;
    self.getForWrite();
    auto& alias = self;
    // Self-assignment must not release the only reference before taking it again.
    self = alias;
    EXPECT_EQ(Payload::alive, 1);
}

} // namespace
} // namespace quillo
