/*
 * Tests reference-counted handles on three levels: the handles themselves, their control blocks
 * driven alone with a counting finalizer, and objects that keep their own count. A control block
 * has a strong and a weak count. A strong handle adds to both and a weak handle to the weak one
 * alone, so the object dies when strong reaches zero and the block is freed when weak does. Typed
 * tests repeat the counting checks for the plain and the shared policy. Destructions are recorded
 * in counters and Events lists, which must outlive the objects that write to them.
 */
#include "base/handles/CountedRef.h"

#include <atomic>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace quillo::counted_ref_test {
namespace {

using Events = std::vector<std::string>;

// A small hierarchy: Dog is an Animal and implements ILabelled (a second base,
// so its ILabelled address differs from its Dog address).
class Animal {
public:
    explicit Animal(Events* events = nullptr, std::string name = "animal") : m_events(events), m_name(std::move(name)) {}
    virtual ~Animal()
    {
        // Without a list nothing is recorded, which lets tests create animals with no arguments.
        // With one, the order of names is the order of destruction.
        if (m_events)
            m_events->push_back(m_name);
    }
    const std::string& name() const { return m_name; }

private:
    // Not owned; the list has to exist until the animal is destroyed.
    Events* m_events;
    std::string m_name;
};

class ILabelled {
public:
    virtual ~ILabelled() = default;
    virtual std::string label() const = 0;
};

class Dog : public Animal, public ILabelled {
public:
    using Animal::Animal;
    std::string label() const override { return "dog " + name(); }
};

class Cat : public Animal {
public:
    using Animal::Animal;
};

// One item type per policy, counting its destructions.
struct PlainItem {
    explicit PlainItem(int* destroyed) : destroyed(destroyed) {}
    ~PlainItem() { ++*destroyed; }
    int* destroyed;
};

struct SharedItem {
    using RefCountPolicy = ExternalSharedRefCounter;
    explicit SharedItem(int* destroyed) : destroyed(destroyed) {}
    ~SharedItem() { ++*destroyed; }
    int* destroyed;
};

// A type that names no RefCountPolicy gets ExternalRefCounter, and const on the item type does not
// hide the policy it names.
static_assert(std::is_same_v<RefCountPolicyOf<PlainItem>::type, ExternalRefCounter>);
static_assert(std::is_same_v<RefCountPolicyOf<const SharedItem>::type, ExternalSharedRefCounter>);
// Handles convert only where both sides work on one kind of control block.
static_assert(std::is_convertible_v<CountedRef<SharedItem>, CountedRef<const SharedItem, ExternalSharedRefCounter>>);
static_assert(!std::is_convertible_v<CountedRef<SharedItem>, CountedRef<SharedItem, ExternalRefCounter>>);
static_assert(!std::is_convertible_v<CountedRef<std::string, ExternalSharedRefCounter>, CountedRef<std::string>>);
// Const can be added implicitly, but taking it away needs an explicit constCast.
static_assert(!std::is_convertible_v<CountedRef<const PlainItem>, CountedRef<PlainItem>>);

template <class Item>
class CountedRefCountsTest : public testing::Test {
protected:
    // The counter belongs to the fixture, so it is still there when handles local to a test body
    // destroy their objects.
    CountedRef<Item> make() { return CountedRef<Item>::create(&destroyed); }
    int destroyed = 0;
};

using ItemTypes = testing::Types<PlainItem, SharedItem>;
TYPED_TEST_SUITE(CountedRefCountsTest, ItemTypes);

TEST(CountedRefTest, DefaultHandleIsEmpty)
{
    CountedRef<Animal> empty;
    CountedRef<Animal> fromNull = nullptr;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.hash(), 0u);
    EXPECT_EQ(std::hash<CountedRef<Animal>>()(empty), 0u);
    EXPECT_EQ(empty, fromNull);
    // An empty handle has no control block to ask, so the counts must come back as 0 without
    // following a pointer.
    EXPECT_EQ(empty.strongCount(), 0);
    empty.reset();
    EXPECT_FALSE(empty);

    CountedWeakRef<Animal> weak;
    // A weak handle made from an empty strong one is itself empty: it registers no weak count and
    // equals a default one.
    CountedWeakRef<Animal> weakFromEmpty = empty;
    EXPECT_EQ(weak.hash(), 0u);
    EXPECT_EQ(weak, weakFromEmpty);
    EXPECT_EQ(weakFromEmpty.weakCount(), 0);
    EXPECT_FALSE(weak.lock());
}

TYPED_TEST(CountedRefCountsTest, CopiesAddOneStrongAndOneWeak)
{
    auto ref = this->make();
    EXPECT_EQ(ref.strongCount(), 1);
    // The sole strong handle also holds one weak count, which keeps the block in place while the
    // object is being destroyed.
    EXPECT_EQ(ref.weakCount(), 1);
    EXPECT_TRUE(ref.unique());
    {
        auto copy = ref;
        EXPECT_EQ(ref.strongCount(), 2);
        EXPECT_EQ(ref.weakCount(), 2);
        EXPECT_FALSE(ref.unique());
        EXPECT_EQ(copy, ref);
    }
    EXPECT_EQ(ref.strongCount(), 1);
    EXPECT_EQ(ref.weakCount(), 1);
    ref.reset();
    EXPECT_FALSE(ref);
    EXPECT_EQ(this->destroyed, 1);

    ref = this->make(); // a reset handle is usable again
    EXPECT_EQ(ref.strongCount(), 1);
}

TYPED_TEST(CountedRefCountsTest, MovingChangesNoCounts)
{
    auto ref = this->make();
    auto* object = ref.get();

    // The move hands over the block without raising or lowering a count, and leaves the source
    // empty so that its destructor releases nothing.
    CountedRef<TypeParam> moved = std::move(ref);
    EXPECT_FALSE(ref);
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(moved.strongCount(), 1);

    std::vector<CountedRef<TypeParam>> list;
    list.push_back(std::move(moved));
    EXPECT_EQ(list[0].strongCount(), 1);
    EXPECT_EQ(list[0].weakCount(), 1);

    CountedRef<TypeParam> target = this->make();
    // The target's own object loses its last handle here and is destroyed, while the moved object
    // keeps its single count.
    target = std::move(list[0]);
    EXPECT_EQ(this->destroyed, 1); // target's previous object
    EXPECT_EQ(target.get(), object);
    EXPECT_EQ(target.strongCount(), 1);

    CountedRef<const TypeParam> constView = std::move(target);
    EXPECT_EQ(constView.strongCount(), 1);
    EXPECT_EQ(this->destroyed, 1);
}

TYPED_TEST(CountedRefCountsTest, AssigningTheSameObjectChangesNoCounts)
{
    auto ref = this->make();
    auto copy = ref;
    auto& alias = ref;

    ref = copy;
    // The alias is ref itself, so this is a self-assignment. In the end ref, copy and constView
    // exist, so both counts must be 3.
    ref = alias;
    CountedRef<const TypeParam> constView = ref;
    constView = ref;
    EXPECT_EQ(ref.strongCount(), 3);
    EXPECT_EQ(ref.weakCount(), 3);

    CountedRef<TypeParam> empty;
    CountedRef<TypeParam> otherEmpty;
    empty = otherEmpty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(this->destroyed, 0);
}

TYPED_TEST(CountedRefCountsTest, AssigningReleasesTheOldObject)
{
    auto ref = this->make();
    auto other = this->make();

    // The old object had ref as its one handle and dies at once; ref and other now share the
    // second object.
    ref = other;
    EXPECT_EQ(this->destroyed, 1);
    EXPECT_EQ(ref, other);
    EXPECT_EQ(other.strongCount(), 2);

    ref = CountedRef<TypeParam>();
    EXPECT_FALSE(ref);
    EXPECT_EQ(other.strongCount(), 1);

    // Assigning null releases like reset(), and since ref is already empty, this was the last
    // handle to the second object.
    other = nullptr;
    EXPECT_EQ(this->destroyed, 2);
}

TYPED_TEST(CountedRefCountsTest, WeakHandleOutlivesItsObject)
{
    auto ref = this->make();
    CountedWeakRef<TypeParam> weak = ref;
    EXPECT_EQ(ref.strongCount(), 1);
    // One weak count belongs to the strong handle and one to the weak handle. A successful lock
    // adds a full strong handle, so the counts go from 1 and 2 to 2 and 3.
    EXPECT_EQ(ref.weakCount(), 2);

    {
        auto locked = weak.lock();
        EXPECT_EQ(locked, ref);
        EXPECT_EQ(ref.strongCount(), 2);
        EXPECT_EQ(ref.weakCount(), 3);
    }

    auto copy = weak;
    EXPECT_EQ(ref.weakCount(), 3);
    const auto hashBefore = weak.hash();
    // Kept for comparing addresses after the object's death; it must not be dereferenced then.
    const auto* object = ref.get();

    ref.reset();
    EXPECT_EQ(this->destroyed, 1);
    EXPECT_EQ(weak.strongCount(), 0);
    // The strong handle took its own weak count along, which leaves those of weak and copy. The
    // failed lock below must not change this number.
    EXPECT_EQ(weak.weakCount(), 2);
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(weak.weakCount(), 2);

    // A dead weak handle still compares and hashes by its stored reference.
    EXPECT_EQ(weak, copy);
    EXPECT_EQ(weak.get(), object);
    EXPECT_EQ(weak.hash(), hashBefore);

    copy = CountedWeakRef<TypeParam>();
    EXPECT_EQ(weak.weakCount(), 1);
}

// Control blocks taken alone, with a finalizer that counts its calls.
int g_finalized = 0;
// The object is an int inside the fixture, so there is nothing to destroy and counting the call is
// enough.
void countFinalize(void*) noexcept { ++g_finalized; }

template <class Block>
class RefCountBlockTest : public testing::Test {
protected:
    // The counter is global and would otherwise carry over from the previous test.
    void SetUp() override { g_finalized = 0; }
    // Being declared before object, this runs before object is initialized, so create may use its
    // address but not its value. The fixture does not release the block; each test has to give
    // back the counts it holds, including the first one.
    Block* block = Block::create(&object, &countFinalize);
    int object = 0;
};

using BlockTypes = testing::Types<RefCount, SharedRefCount>;
TYPED_TEST_SUITE(RefCountBlockTest, BlockTypes);

TYPED_TEST(RefCountBlockTest, ReleaseTellsWhetherOtherStrongCountsRemain)
{
    auto* block = this->block;
    EXPECT_EQ(block->objectRef, &this->object);
    block->addRef();
    block->addRef();
    // A new block starts with one strong and one weak count, and addRef raises both: 1 + 2 = 3.
    EXPECT_EQ(block->strong, 3);
    EXPECT_EQ(block->weak, 3);
    EXPECT_TRUE(block->releaseRef());
    EXPECT_TRUE(block->releaseRef());
    EXPECT_EQ(g_finalized, 0);
    // The result false means that no strong count is left. No weak count remains either, so the
    // block must not be touched after this call.
    EXPECT_FALSE(block->releaseRef()); // frees the block
    EXPECT_EQ(g_finalized, 1);
}

TYPED_TEST(RefCountBlockTest, WeakCountKeepsTheBlockAfterDeath)
{
    auto* block = this->block;
    // Strong and weak go from 1 and 1 to 1 and 2 here, to 2 and 3 with tryAddRef, and down to 0
    // and 1 after two releases. The remaining weak count is why the block can still be read.
    block->addWeakRef();
    EXPECT_TRUE(block->tryAddRef());
    EXPECT_EQ(block->strong, 2);
    EXPECT_EQ(block->weak, 3);
    EXPECT_TRUE(block->releaseRef());
    EXPECT_FALSE(block->releaseRef());
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(block->strong, 0);
    EXPECT_EQ(block->weak, 1);
    // At strong zero tryAddRef has to refuse and leave the count alone; this is how locking a dead
    // weak handle yields an empty one.
    EXPECT_FALSE(block->tryAddRef());
    EXPECT_EQ(block->strong, 0);
    EXPECT_FALSE(block->releaseWeakRef()); // frees the block
    // Freeing the block must not run the finalizer a second time.
    EXPECT_EQ(g_finalized, 1);
}

template <class Block>
class RefCountBlockDeathTest : public RefCountBlockTest<Block> {
protected:
    // Replaces the base SetUp, so g_finalized is not reset here and tests on this fixture should
    // not count on its value.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
TYPED_TEST_SUITE(RefCountBlockDeathTest, BlockTypes);

TYPED_TEST(RefCountBlockDeathTest, AddingToADeadObjectIsAnInternalError)
{
    auto* block = this->block;
    // The extra weak count keeps the block readable after the object's death, so addRef can
    // examine its counts.
    block->addWeakRef();
    block->releaseRef();
    // Unlike tryAddRef, which reports failure, addRef requires a living object and ends the
    // process without one.
    EXPECT_DEATH(block->addRef(), "Adding a strong reference to a dead object");
    block->releaseWeakRef();
}

TYPED_TEST(RefCountBlockDeathTest, LosingTheWeakCountOfALiveObjectIsAnInternalError)
{
    auto* block = this->block;
    block->addRef();
    block->releaseWeakRef(); // strong 2, weak 1: broken on purpose
    EXPECT_DEATH(block->releaseRef(), "Weak count reached zero while strong references remain");
    // The failing release ran in a child process, so the parent still has strong 2 and weak 1.
    // This call balances them again, and the two releases then free the block normally.
    block->addWeakRef();
    block->releaseRef();
    block->releaseRef();
}

TEST(CountedRefTest, ConversionsShareTheBlock)
{
    Events events;
    CountedRef<Dog> dog = CountedRef<Dog>::create(&events, "rex");

    CountedRef<Animal> animal = dog; // towards a base: always succeeds
    CountedRef<ILabelled> labelled = dog;
    CountedRef<const Dog> constDog = dog;
    // These are dog, animal, labelled and constDog. The four casts that follow add one handle
    // each, which makes 8.
    EXPECT_EQ(dog.strongCount(), 4);
    EXPECT_EQ(labelled->label(), "dog rex");

    CountedRef<Dog> back = dynamicCast<Dog>(labelled); // interface to class
    EXPECT_EQ(back, dog);
    CountedRef<ILabelled> across = dynamicCast<ILabelled>(animal);
    EXPECT_EQ(across, labelled);
    CountedRef<const Animal> up = dynamicCast<const Animal>(constDog);
    EXPECT_EQ(up.get(), animal.get());
    CountedRef<Dog> mutableAgain = constCast<Dog>(constDog);
    EXPECT_EQ(mutableAgain, dog);
    EXPECT_EQ(dog.strongCount(), 8);

    // The same object through another static type is another reference value.
    EXPECT_NE(static_cast<const void*>(labelled.get()), static_cast<const void*>(dog.get()));
    EXPECT_NE(labelled.hash(), dog.hash());

    // Seven of the eight handles go first, of several static types. The object must survive until
    // the last one and then be destroyed exactly once.
    dog.reset();
    animal.reset();
    labelled.reset();
    constDog.reset();
    back.reset();
    across.reset();
    up.reset();
    EXPECT_TRUE(events.empty());
    mutableAgain.reset();
    EXPECT_EQ(events, Events{"rex"});
}

TEST(CountedRefTest, FailedDownCastGivesAnEmptyHandle)
{
    CountedRef<Animal> animal = CountedRef<Dog>::create();
    CountedRef<Cat> cat = dynamicCast<Cat>(animal);
    EXPECT_FALSE(cat);
    // A failed cast must not leave a count behind on the block it looked at.
    EXPECT_EQ(animal.strongCount(), 1);

    CountedRef<Animal> plainAnimal = CountedRef<Animal>::create();
    EXPECT_FALSE(dynamicCast<ILabelled>(plainAnimal));
    // Casting an empty handle is allowed and gives an empty handle.
    EXPECT_FALSE(dynamicCast<Dog>(CountedRef<Animal>()));
    EXPECT_FALSE(constCast<Animal>(CountedRef<const Animal>()));
    EXPECT_EQ(plainAnimal.strongCount(), 1);
}

TEST(CountedRefTest, WeakHashIsSeventeenTimesTheStrongHash)
{
    CountedRef<Dog> dog = CountedRef<Dog>::create();
    CountedRef<ILabelled> labelled = dog;
    CountedWeakRef<Dog> weakDog = dog;
    CountedWeakRef<ILabelled> weakLabelled = dog;

    // The hash is the address as seen through the handle's static type, so labelled, which points
    // at the second base, has a different hash from dog.
    EXPECT_EQ(dog.hash(), reinterpret_cast<std::uintptr_t>(dog.get()));
    EXPECT_EQ(weakDog.hash(), dog.hash() * 17u);
    EXPECT_EQ(weakLabelled.hash(), labelled.hash() * 17u);
    EXPECT_EQ(std::hash<CountedWeakRef<Dog>>()(weakDog), weakDog.hash());

    std::unordered_set<CountedRef<Dog>> strongSet{dog};
    std::unordered_set<CountedWeakRef<Dog>> weakSet{weakDog};
    EXPECT_EQ(strongSet.count(dog), 1u);
    // A separately made weak handle finds the entry, because lookup goes by the referenced object
    // and not by the handle.
    EXPECT_EQ(weakSet.count(CountedWeakRef<Dog>(dog)), 1u);
    // The object of dog is still alive, so the new one cannot have the same address and cannot be
    // found.
    EXPECT_EQ(strongSet.count(CountedRef<Dog>::create()), 0u);
}

struct Holder {
    explicit Holder(Events* events, CountedRef<Animal> held) : events(events), held(std::move(held)) {}
    // The destructor body runs before the members are destroyed, so "holder" is recorded before
    // the held animal can be released.
    ~Holder() { events->push_back("holder"); }
    Events* events;
    CountedRef<Animal> held;
};

struct Node {
    Node(Events* events, std::string name, CountedRef<Node> next = nullptr)
        : events(events), name(std::move(name)), next(std::move(next))
    {
    }
    ~Node() { events->push_back(name); }
    Events* events;
    std::string name;
    CountedRef<Node> next; // named while Node is still incomplete
};

TEST(CountedRefTest, FinalizerReleasesTheObjectsItHolds)
{
    Events events;
    auto inner = CountedRef<Animal>::create(&events, "inner");
    auto holder = CountedRef<Holder>::create(&events, inner); // taken as a copy
    EXPECT_EQ(inner.strongCount(), 2);
    inner.reset();

    // The finalizer destroys the holder, whose member was the last handle to the animal, so one
    // reset destroys both objects.
    holder.reset();
    EXPECT_EQ(events, (Events{"holder", "inner"}));

    events.clear();
    auto chain = CountedRef<Node>::create(&events, "first",
        CountedRef<Node>::create(&events, "second", CountedRef<Node>::create(&events, "third")));
    // The nested handles are temporaries moved into place, so each link ends up with a single
    // strong count.
    EXPECT_EQ(chain->next->next.strongCount(), 1);
    // Each node records its name before its next handle is released, so the chain is reported from
    // front to back.
    chain = nullptr;
    EXPECT_EQ(events, (Events{"first", "second", "third"}));
}

struct Defaults {
    Defaults(int first = 3) : first(first) {}
    int first;
    int second = 7;
    int zeroed; // no initializer: create's memory is zero-filled
};

struct Throwing {
    // The member probe is complete when the body throws, so the language destroys it, but the
    // destructor of Throwing itself does not run.
    explicit Throwing(Events* events) : probe(events, "member") { throw std::runtime_error("constructor failed"); }
    Animal probe;
};

TEST(CountedRefTest, CreateRunsTheSelectedConstructor)
{
    auto defaults = CountedRef<Defaults>::create();
    EXPECT_EQ(defaults->first, 3);
    EXPECT_EQ(defaults->second, 7);
    EXPECT_EQ(defaults->zeroed, 0);
    // The temporary handle lives until the end of the full expression, so the object can still be
    // read through it.
    EXPECT_EQ(CountedRef<Defaults>::create(11)->first, 11);

    auto constView = CountedRef<const Defaults>::create(5);
    EXPECT_EQ(constView->first, 5);
    EXPECT_EQ(constView.strongCount(), 1);
}

TEST(CountedRefTest, ConstructorFailurePropagatesFromCreate)
{
    Events events;
    try {
        (void)CountedRef<Throwing>::create(&events);
        FAIL() << "create should have thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "constructor failed");
    }
    // Exactly one entry is expected: the member is destroyed while the exception leaves the
    // constructor, and create must not destroy the unfinished object again.
    EXPECT_EQ(events, Events{"member"});
}

// The first field of a handle. The storage is also read after the handle's
// lifetime ended, so the compiler is told first that its bytes may have changed.
std::uint32_t markerAt(unsigned char* storage)
{
    asm volatile("" : : "r"(storage) : "memory");
    std::uint32_t marker;
    // Copying bytes avoids reading the raw storage through a pointer of another type.
    std::memcpy(&marker, storage, sizeof marker);
    return marker;
}

template <class Handle, class... Args>
void expectMarkerLifecycle(Args&&... args)
{
    // Only standard layout guarantees that the first data member sits at offset 0, where markerAt
    // reads.
    static_assert(std::is_standard_layout_v<Handle>);
    alignas(Handle) unsigned char storage[sizeof(Handle)];
    // Building the handle in a plain byte array lets the test end its lifetime by hand and still
    // look at the bytes afterwards.
    auto* handle = ::new (storage) Handle(std::forward<Args>(args)...);
    EXPECT_EQ(markerAt(storage), countedRefMagic);
    Handle moved = std::move(*handle);
    EXPECT_EQ(markerAt(storage), countedRefMagic); // moved-from stays a handle
    handle->~Handle();
    // The destructor has to clear the marker, so the memory of a dead handle no longer looks like
    // a handle.
    EXPECT_EQ(markerAt(storage), 0u);
}

TEST(CountedRefTest, MarkerIsSetWhileAHandleLives)
{
    auto animal = CountedRef<Animal>::create();
    expectMarkerLifecycle<CountedRef<Animal>>();
    expectMarkerLifecycle<CountedRef<Animal>>(animal);
    expectMarkerLifecycle<CountedWeakRef<Animal>>();
    expectMarkerLifecycle<CountedWeakRef<Animal>>(animal);
    // Back to one of each: the copied and moved handles released exactly what they took, and the
    // moved-from ones released nothing.
    EXPECT_EQ(animal.strongCount(), 1);
    EXPECT_EQ(animal.weakCount(), 1);
}

// Image-source-like classes that hand out handles to themselves.
class Source : public SelfRefObject {
public:
    explicit Source(Events* events) : m_events(events) {}
    virtual ~Source() { m_events->push_back("source"); }
    CountedRef<Source> self() { return selfRef<Source>(); }

private:
    Events* m_events;
};

class SimpleSource : public Source {
public:
    using Source::Source;
};

class SharedSource : public SelfRefObject {
public:
    using RefCountPolicy = ExternalSharedRefCounter;
};

TEST(SelfRefObjectTest, CreateFillsInTheSelfHandle)
{
    Events events;
    auto simple = CountedRef<SimpleSource>::create(&events);
    EXPECT_EQ(simple.strongCount(), 1);
    // One weak count belongs to the strong handle and the other to the self handle that create
    // stored inside the object. The self handle is weak, so the object does not keep itself alive.
    EXPECT_EQ(simple.weakCount(), 2);

    CountedRef<Source> self = simple->self();
    EXPECT_EQ(self, CountedRef<Source>(simple));
    EXPECT_EQ(self.strongCount(), 2);
    // The caller names the type it wants, so the same self handle also serves the derived class.
    EXPECT_EQ(simple->selfRef<SimpleSource>(), simple);

    CountedWeakRef<Source> weak = self;
    self.reset();
    simple.reset();
    EXPECT_EQ(events, Events{"source"});
    EXPECT_EQ(weak.strongCount(), 0);
    EXPECT_EQ(weak.weakCount(), 1); // the self handle went with the object

    auto shared = CountedRef<SharedSource>::create();
    EXPECT_EQ(shared.weakCount(), 2);
    EXPECT_EQ(shared->selfRef<SharedSource>(), shared);
    EXPECT_EQ(shared.strongCount(), 1);
}

TEST(SelfRefObjectTest, CopyGetsItsOwnSelfHandle)
{
    Events events;
    auto original = CountedRef<SimpleSource>::create(&events);
    // Runs the copy constructor inside create. If the copy took over the self handle of the
    // original, selfRef on it would return the original and the original's weak count would rise
    // to 3.
    auto copy = CountedRef<SimpleSource>::create(*original);
    EXPECT_EQ(copy->selfRef<SimpleSource>(), copy);
    EXPECT_EQ(original.strongCount(), 1);
    EXPECT_EQ(original.weakCount(), 2);
    EXPECT_EQ(copy.weakCount(), 2);
}

class DestructorSelfRef : public SelfRefObject {
public:
    // When the destructor runs, the strong count is already zero, so asking for a handle here must
    // end the process and not revive the object.
    ~DestructorSelfRef() { (void)selfRef<DestructorSelfRef>(); }
};

class SelfRefObjectDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SelfRefObjectDeathTest, SelfOfADeadObjectIsAnInternalError)
{
    // The parentheses are escaped because the expected message is a regular expression.
    EXPECT_DEATH(CountedRef<DestructorSelfRef>::create().reset(), "Accessing self\\(\\) of dead object");

    Events events;
    // An object on the stack did not pass through create, so it has no self handle to lock.
    SimpleSource notCounted(&events);
    EXPECT_DEATH((void)notCounted.self(), "Accessing self\\(\\) of dead object");

    auto counted = CountedRef<SimpleSource>::create(&events);
    // The source does have a self handle, but copying must not carry it over to an object that no
    // block counts.
    SimpleSource copy(*counted);
    EXPECT_DEATH((void)copy.self(), "Accessing self\\(\\) of dead object");
}

// Thread-shared objects: copies, locks and releases on many threads at once.
struct SharedProbe {
    using RefCountPolicy = ExternalSharedRefCounter;
    explicit SharedProbe(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~SharedProbe()
    {
        alive = false;
        destroyed->fetch_add(1);
    }
    std::atomic<int>* destroyed;
    // The destructor turns this false, so a thread that locked a dying object could notice it.
    std::atomic<bool> alive{true};
};

TEST(CountedRefThreadTest, CopiesAndLocksOnManyThreads)
{
    constexpr int threadCount = 8;
    std::atomic<int> destroyed{0};
    auto probe = CountedRef<SharedProbe>::create(&destroyed);
    CountedWeakRef<SharedProbe> weak = probe;
    // One slot for each worker and one for the main thread, so all loops start together and
    // overlap as much as possible.
    std::latch start(threadCount + 1);
    std::atomic<int> deadSeen{0};

    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        // Each thread captures a strong and a weak handle of its own, made on the main thread
        // before the loops start. The threads share the control block but not the handles.
        threads.emplace_back([&start, &deadSeen, mine = probe, weak] {
            start.arrive_and_wait();
            for (int round = 0; round < 5000; ++round) {
                CountedRef<SharedProbe> copy = mine;
                CountedRef<const SharedProbe> view = copy;
                CountedWeakRef<SharedProbe> weakCopy = weak;
                auto locked = weakCopy.lock();
                if (!locked || !locked->alive)
                    deadSeen.fetch_add(1);
            }
        });
    }
    // Done before the main thread reaches the latch, so from here on the threads' own copies alone
    // keep the object alive.
    probe.reset();
    start.arrive_and_wait();
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(deadSeen.load(), 0); // every thread held a strong handle throughout
    // A lost count update could leave the object undestroyed or destroy it twice, so the number
    // must be exactly 1.
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(weak.strongCount(), 0);
    EXPECT_EQ(weak.weakCount(), 1);
    EXPECT_FALSE(weak.lock());
}

TEST(CountedRefThreadTest, LockRacingTheLastReleaseNeverRevives)
{
    // Whether the two threads really meet at the last release depends on timing, so the race is
    // repeated with a fresh object each round.
    for (int round = 0; round < 500; ++round) {
        std::atomic<int> destroyed{0};
        auto probe = CountedRef<SharedProbe>::create(&destroyed);
        CountedWeakRef<SharedProbe> weak = probe;
        std::latch start(2);
        // A plain int is enough: the locker alone writes it, and the main thread reads it after
        // joining that thread.
        int deadLocks = 0;

        std::thread releaser([&] {
            start.arrive_and_wait();
            // The releaser touches probe alone and the locker weak alone, so the handles are not
            // shared, just the counts behind them.
            probe.reset();
        });
        std::thread locker([&] {
            start.arrive_and_wait();
            // The loop ends when lock gives an empty handle. A lock that succeeds just before the
            // release keeps the object alive for that pass, so the object may be destroyed on
            // either thread.
            while (auto locked = weak.lock()) {
                if (!locked->alive)
                    ++deadLocks;
            }
        });
        releaser.join();
        locker.join();

        ASSERT_EQ(deadLocks, 0);
        ASSERT_EQ(destroyed.load(), 1);
        ASSERT_EQ(weak.strongCount(), 0);
        // The local weak handle alone is left, so neither successful nor failed locks left a count
        // behind.
        ASSERT_EQ(weak.weakCount(), 1);
    }
}

// Objects that keep their own count.
IRefCounted* g_disposed = nullptr;

TEST(RefCountedImplTest, CountsAndDisposesAtZero)
{
    g_disposed = nullptr;
    RefCountedImpl object;
    IRefCounted& counted = object;
    // The disposer takes the place of deletion. The object lives on the stack, so recording the
    // call is enough.
    counted.disposer([](IRefCounted& target) noexcept { g_disposed = &target; });
    // Such an object starts at 0, unlike a control block, which starts with one strong count; the
    // first addRef makes it unique.
    EXPECT_EQ(counted.refCount(), 0);
    EXPECT_FALSE(counted.isReferenced());

    counted.addRef();
    EXPECT_TRUE(counted.unique());
    counted.addRef();
    EXPECT_FALSE(counted.unique());
    EXPECT_TRUE(counted.isReferenced());

    EXPECT_TRUE(counted.releaseRef());
    // The count went from 2 to 1, so the disposer must not have run yet; the release to 0 calls it
    // with this same object.
    EXPECT_EQ(g_disposed, nullptr);
    EXPECT_FALSE(counted.releaseRef());
    EXPECT_EQ(g_disposed, &counted);
    EXPECT_EQ(counted.refCount(), 0);
}

TEST(RefCountedImplDeathTest, CountBelowZeroIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RefCountedImpl object;
    // Nothing was added, so the count is still 0, and a release has to end the process instead of
    // going to -1.
    EXPECT_DEATH(object.releaseRef(), "Reference count dropped below zero");
}

} // namespace
} // namespace quillo::counted_ref_test
