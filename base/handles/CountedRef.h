#pragma once
// Reference-counted handles to shared objects.
//
// A strong handle (CountedRef) points at the object and at a separate control
// block holding a strong and a weak count. The block outlives the object while
// weak handles (CountedWeakRef) remain, so a weak handle can always tell
// whether its object is alive and, if so, yield a strong handle.
//
// Each counted type states its counter policy once, with a nested typedef:
//     using RefCountPolicy = ExternalSharedRefCounter;   // atomic counts
// Types without one use ExternalRefCounter (plain counts, one thread at a time).
// Derived classes inherit the typedef of their base and must not override it.
//
// The policy is looked up where handles are copied, made or dropped, so a
// handle type may be named while its object type is still incomplete (as with
// std::unique_ptr). A policy given explicitly, CountedRef<T, Policy>, is for
// types that cannot declare one; handles convert only between types whose
// policies agree.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "core/Assert.h"

namespace quillo {

// Held in every constructed handle; 0 once the handle is destroyed.
inline constexpr std::uint32_t countedRefMagic = 0x1EE75817u;

// Destroys and frees a counted object, given as it was created.
using RefFinalizer = void (*)(void* object) noexcept;

// The fields of a control block. Weak handles work on this part alone and
// always change its counts atomically, whichever policy made the block.
struct RefCountBlock {
    std::int32_t strong = 1;  // strong handles; the object lives while above 0
    std::int32_t weak = 1;    // weak handles plus one for every strong handle
    void* objectRef = nullptr;
    RefFinalizer finalizer = nullptr;

    RefCountBlock() noexcept = default;
    RefCountBlock(void* object, RefFinalizer destroy) noexcept : objectRef(object), finalizer(destroy) {}

    std::int32_t strongCount() const noexcept { return counter(strong).load(std::memory_order_relaxed); }
    std::int32_t weakCount() const noexcept { return counter(weak).load(std::memory_order_relaxed); }

    // This is the only strong handle.
    bool unique() const noexcept { return strongCount() == 1; }

    // Adds a strong count unless the object is already dead. Strong never rises
    // again once it has reached 0, so a dead object cannot be revived.
    bool tryAddRef() noexcept
    {
        auto strongCounter = counter(strong);
        std::int32_t current = strongCounter.load();
        do {
            if (current <= 0)
                return false;
        } while (!strongCounter.compare_exchange_weak(current, current + 1));
        counter(weak).fetch_add(1);
        return true;
    }

    void addWeakRef() noexcept { counter(weak).fetch_add(1); }

    // False when this dropped the last count and freed the block.
    bool releaseWeakRef() noexcept
    {
        if (counter(weak).fetch_sub(1) == 1) {
            free();
            return false;
        }
        return true;
    }

protected:
    static std::atomic_ref<std::int32_t> counter(const std::int32_t& value) noexcept
    {
        return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(value));
    }

    template <class Block>
    static Block* allocate(void* object, RefFinalizer destroy)
    {
        static_assert(sizeof(Block) == sizeof(RefCountBlock) && std::is_standard_layout_v<Block>);
        void* memory = ::operator new(sizeof(RefCountBlock));
        std::memset(memory, 0, sizeof(RefCountBlock));
        return ::new (memory) Block(object, destroy);
    }

    void free() noexcept { ::operator delete(static_cast<void*>(this)); }
};
static_assert(std::is_trivially_destructible_v<RefCountBlock>);

inline constexpr const char* deadObjectRefMessage = "Adding a strong reference to a dead object";
inline constexpr const char* weakCountLostMessage = "Weak count reached zero while strong references remain";

// Control block with plain counts: all handles to the object stay with one
// thread at a time.
struct RefCount : RefCountBlock {
    using RefCountBlock::RefCountBlock;

    template <class C>
    static RefCount* create(C* object, RefFinalizer destroy)
    {
        return allocate<RefCount>(static_cast<void*>(object), destroy);
    }

    void addRef() noexcept
    {
        QUILLO_ASSERT(strong > 0, deadObjectRefMessage);
        ++weak;
        ++strong;
    }

    // True exactly when other strong handles remain.
    bool releaseRef() noexcept
    {
        if (--strong == 0) {
            finalizer(objectRef);
            if (--weak == 0)
                free();
            return false;
        }
        --weak;
        QUILLO_ASSERT(weak > 0, weakCountLostMessage);
        return true;
    }
};

// Control block with atomic counts, for objects whose handles cross threads.
struct SharedRefCount : RefCountBlock {
    using RefCountBlock::RefCountBlock;

    template <class C>
    static SharedRefCount* create(C* object, RefFinalizer destroy)
    {
        return allocate<SharedRefCount>(static_cast<void*>(object), destroy);
    }

    void addRef() noexcept
    {
        // Holds whenever the caller owns a strong handle, which copying requires.
        QUILLO_ASSERT(strongCount() > 0, deadObjectRefMessage);
        counter(weak).fetch_add(1);
        counter(strong).fetch_add(1);
    }

    // True exactly when other strong handles remain. Whichever thread drops the
    // last strong count destroys the object.
    bool releaseRef() noexcept
    {
        if (counter(strong).fetch_sub(1) == 1) {
            finalizer(objectRef);
            if (counter(weak).fetch_sub(1) == 1)
                free();
            return false;
        }
        const std::int32_t weakBefore = counter(weak).fetch_sub(1);
        QUILLO_ASSERT(weakBefore > 1, weakCountLostMessage);
        return true;
    }
};

namespace detail {

// The finalizer stored at creation: destroys the object as the class it was
// made as, then frees its memory.
template <class C>
void destructObject(void* object) noexcept
{
    static_cast<C*>(object)->~C();
    ::operator delete(object, std::align_val_t{alignof(C)});
}

// Zero-filled memory, then the constructor the arguments select. If the
// constructor throws, the memory is freed and the exception goes on.
template <class C, class... Args>
C* constructObject(Args&&... args)
{
    void* memory = ::operator new(sizeof(C), std::align_val_t{alignof(C)});
    std::memset(memory, 0, sizeof(C));
    try {
        return ::new (memory) C(std::forward<Args>(args)...);
    } catch (...) {
        ::operator delete(memory, std::align_val_t{alignof(C)});
        throw;
    }
}

} // namespace detail

// Policy with plain counts.
struct ExternalRefCounter {
    using Block = RefCount;

    template <class C>
    static Block* setupRef(C* object)
    {
        return Block::create(object, &detail::destructObject<C>);
    }
};

// Policy with atomic counts.
struct ExternalSharedRefCounter {
    using Block = SharedRefCount;

    template <class C>
    static Block* setupRef(C* object)
    {
        return Block::create(object, &detail::destructObject<C>);
    }
};

// Default policy argument of the handle types: the policy T declares.
struct DeclaredRefCounter {};

namespace detail {
template <class T>
struct PolicyDeclaredBy {
    using type = ExternalRefCounter;
};
template <class T>
    requires requires { typename T::RefCountPolicy; }
struct PolicyDeclaredBy<T> {
    using type = typename T::RefCountPolicy;
};
} // namespace detail

// The counter policy a type declares; const views share it.
template <class T>
struct RefCountPolicyOf {
    static_assert(sizeof(T) > 0, "the counter policy of a type is known only where the type is complete");
    using type = typename detail::PolicyDeclaredBy<std::remove_cv_t<T>>::type;
};

namespace detail {
// The policy a handle over (T, Policy) works with.
template <class T, class Policy>
struct ResolvePolicy {
    using type = Policy;
};
template <class T>
struct ResolvePolicy<T, DeclaredRefCounter> {
    using type = typename RefCountPolicyOf<T>::type;
};
template <class T, class Policy>
using PolicyFor = typename ResolvePolicy<T, Policy>::type;
template <class T, class Policy>
using BlockFor = typename PolicyFor<T, Policy>::Block;

// Handles over (U, UPolicy) convert implicitly to handles over (T, TPolicy):
// the reference converts without a test and both work on one kind of block.
template <class U, class UPolicy, class T, class TPolicy>
concept ConvertibleHandle = std::is_convertible_v<U*, T*> &&
                            std::is_same_v<PolicyFor<U, UPolicy>, PolicyFor<T, TPolicy>>;
} // namespace detail

// The object reference of a handle; re-pointable whatever T is.
template <class T>
class MyRebindable {
public:
    MyRebindable() noexcept = default;
    explicit MyRebindable(T* payload) noexcept : m_payload(payload) {}

    T* get() const noexcept { return m_payload; }
    MyRebindable& operator=(T* payload) noexcept
    {
        m_payload = payload;
        return *this;
    }

private:
    T* m_payload = nullptr;
};

template <class T, class Policy = DeclaredRefCounter>
class CountedRef;
template <class T, class Policy = DeclaredRefCounter>
class CountedWeakRef;
class SelfRefObject;

namespace detail {
// Builds handles from raw parts for the code of this header.
struct CountedRefAccess {
    // Takes over one strong count that the caller already added.
    template <class T, class Policy>
    static CountedRef<T, Policy> adopt(T* object, RefCountBlock* block) noexcept
    {
        CountedRef<T, Policy> result;
        result.m_object = object;
        result.m_refCount = block;
        return result;
    }

    template <class T, class Policy>
    static RefCountBlock* block(const CountedRef<T, Policy>& ref) noexcept
    {
        return ref.m_refCount;
    }

    template <class T, class Policy>
    static RefCountBlock* block(const CountedWeakRef<T, Policy>& ref) noexcept
    {
        return ref.m_refCount;
    }

    // Leaves "ref" empty without touching the counts it held.
    template <class T, class Policy>
    static void forget(CountedRef<T, Policy>& ref) noexcept
    {
        ref.m_object = nullptr;
        ref.m_refCount = nullptr;
    }

    template <class T, class Policy>
    static void forget(CountedWeakRef<T, Policy>& ref) noexcept
    {
        ref.m_object = nullptr;
        ref.m_refCount = nullptr;
    }

    // A new weak handle to the block (weak plus 1).
    template <class T, class Policy>
    static CountedWeakRef<T, Policy> weak(T* object, RefCountBlock* block) noexcept
    {
        CountedWeakRef<T, Policy> result;
        block->addWeakRef();
        result.m_object = object;
        result.m_refCount = block;
        return result;
    }

    // The block as the kind the policy of (T, Policy) works with.
    template <class T, class Policy>
    static BlockFor<T, Policy>* typed(RefCountBlock* block) noexcept
    {
        return static_cast<BlockFor<T, Policy>*>(block);
    }
};
} // namespace detail

// Weak handle: keeps the control block, not the object. Its counts change
// atomically under both policies, so it works on a plain block too.
template <class T, class Policy>
class CountedWeakRef {
public:
    CountedWeakRef() noexcept = default;

    template <class U, class UPolicy>
        requires detail::ConvertibleHandle<U, UPolicy, T, Policy>
    CountedWeakRef(const CountedRef<U, UPolicy>& strong) noexcept
        : m_object(strong.get()), m_refCount(detail::CountedRefAccess::block(strong))
    {
        if (m_refCount)
            m_refCount->addWeakRef();
    }

    CountedWeakRef(const CountedWeakRef& other) noexcept : m_object(other.m_object.get()), m_refCount(other.m_refCount)
    {
        if (m_refCount)
            m_refCount->addWeakRef();
    }

    CountedWeakRef(CountedWeakRef&& other) noexcept : m_object(other.m_object.get()), m_refCount(other.m_refCount)
    {
        detail::CountedRefAccess::forget(other);
    }

    ~CountedWeakRef()
    {
        if (m_refCount)
            m_refCount->releaseWeakRef();
        m_object = nullptr;
        m_refCount = nullptr;
        // Volatile so that the optimiser keeps this store to a dying object.
        *static_cast<volatile std::uint32_t*>(&m_magic) = 0;
    }

    CountedWeakRef& operator=(const CountedWeakRef& other) noexcept
    {
        CountedWeakRef copy(other);
        swap(copy);
        return *this;
    }

    CountedWeakRef& operator=(CountedWeakRef&& other) noexcept
    {
        CountedWeakRef taken(std::move(other));
        swap(taken);
        return *this;
    }

    // A strong handle, empty when this handle is empty or its object is dead.
    CountedRef<T, Policy> lock() const noexcept
    {
        if (!m_object.get() || !m_refCount->tryAddRef())
            return {};
        return detail::CountedRefAccess::adopt<T, Policy>(m_object.get(), m_refCount);
    }

    // The stored reference, also after the object died; never dereference it.
    T* get() const noexcept { return m_object.get(); }

    // Object address times 17; 0 for an empty handle.
    std::uint64_t hash() const noexcept
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_object.get())) * 17u;
    }

    std::int32_t strongCount() const noexcept { return m_refCount ? m_refCount->strongCount() : 0; }
    std::int32_t weakCount() const noexcept { return m_refCount ? m_refCount->weakCount() : 0; }

    friend bool operator==(const CountedWeakRef& a, const CountedWeakRef& b) noexcept
    {
        return a.m_object.get() == b.m_object.get();
    }

private:
    friend struct detail::CountedRefAccess;

    void swap(CountedWeakRef& other) noexcept
    {
        T* object = m_object.get();
        m_object = other.m_object.get();
        other.m_object = object;
        std::swap(m_refCount, other.m_refCount);
    }

    std::uint32_t m_magic = countedRefMagic;
    MyRebindable<T> m_object;
    RefCountBlock* m_refCount = nullptr;
};

inline constexpr const char* deadSelfMessage = "Accessing self() of dead object";

// Base of objects that hand out counted handles to themselves. create() fills
// in the self weak handle; an object made any other way has none.
class SelfRefObject {
public:
    // A strong handle to this object. T is the object's class or one of its
    // bases; the object must be alive (not being destroyed).
    template <class T>
    CountedRef<T> selfRef()
    {
        static_assert(std::is_base_of_v<SelfRefObject, T>);
        RefCountBlock* block = detail::CountedRefAccess::block(m_selfRef);
        const bool alive = block && block->tryAddRef();
        QUILLO_ASSERT(alive, deadSelfMessage);
        return detail::CountedRefAccess::adopt<T, DeclaredRefCounter>(static_cast<T*>(this), block);
    }

protected:
    SelfRefObject() noexcept = default;
    // A copy is another object: it has no self handle until create() makes it,
    // and assignment keeps each object's own.
    SelfRefObject(const SelfRefObject&) noexcept {}
    SelfRefObject& operator=(const SelfRefObject&) noexcept { return *this; }
    ~SelfRefObject() = default;

private:
    template <class, class>
    friend class CountedRef;

    CountedWeakRef<SelfRefObject, ExternalRefCounter> m_selfRef;
};

// Strong handle. Copying adds a strong and a weak count; moving changes none.
template <class T, class Policy>
class CountedRef {
public:
    using element_type = T;

    CountedRef() noexcept = default;
    CountedRef(std::nullptr_t) noexcept {}

    CountedRef(const CountedRef& other) noexcept : m_object(other.m_object.get()), m_refCount(other.m_refCount)
    {
        attach();
    }

    CountedRef(CountedRef&& other) noexcept : m_object(other.m_object.get()), m_refCount(other.m_refCount)
    {
        detail::CountedRefAccess::forget(other);
    }

    // From a handle over a class derived from T, a class implementing T, or the
    // mutable form of a const T.
    template <class U, class UPolicy>
        requires(!std::is_same_v<CountedRef<U, UPolicy>, CountedRef> &&
                 detail::ConvertibleHandle<U, UPolicy, T, Policy>)
    CountedRef(const CountedRef<U, UPolicy>& other) noexcept
        : m_object(other.get()), m_refCount(detail::CountedRefAccess::block(other))
    {
        attach();
    }

    template <class U, class UPolicy>
        requires(!std::is_same_v<CountedRef<U, UPolicy>, CountedRef> &&
                 detail::ConvertibleHandle<U, UPolicy, T, Policy>)
    CountedRef(CountedRef<U, UPolicy>&& other) noexcept
        : m_object(other.get()), m_refCount(detail::CountedRefAccess::block(other))
    {
        detail::CountedRefAccess::forget(other);
    }

    ~CountedRef()
    {
        release();
        // Volatile so that the optimiser keeps this store to a dying object.
        *static_cast<volatile std::uint32_t*>(&m_magic) = 0;
    }

    // The source is held as a copy throughout, so releasing the old object
    // cannot invalidate it.
    CountedRef& operator=(const CountedRef& other) noexcept
    {
        CountedRef copy(other);
        take(copy);
        return *this;
    }

    CountedRef& operator=(CountedRef&& other) noexcept
    {
        CountedRef taken(std::move(other));
        take(taken);
        return *this;
    }

    template <class U, class UPolicy>
        requires(!std::is_same_v<CountedRef<U, UPolicy>, CountedRef> &&
                 detail::ConvertibleHandle<U, UPolicy, T, Policy>)
    CountedRef& operator=(const CountedRef<U, UPolicy>& other) noexcept
    {
        CountedRef copy(other);
        take(copy);
        return *this;
    }

    template <class U, class UPolicy>
        requires(!std::is_same_v<CountedRef<U, UPolicy>, CountedRef> &&
                 detail::ConvertibleHandle<U, UPolicy, T, Policy>)
    CountedRef& operator=(CountedRef<U, UPolicy>&& other) noexcept
    {
        CountedRef taken(std::move(other));
        take(taken);
        return *this;
    }

    CountedRef& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // A new object of class T with strong 1 and weak 1 (weak 2 when T derives
    // from SelfRefObject, whose self handle holds one). Two allocations: the
    // object and its block.
    template <class... Args>
    [[nodiscard]] static CountedRef create(Args&&... args)
    {
        using Object = std::remove_cv_t<T>;
        Object* object = detail::constructObject<Object>(std::forward<Args>(args)...);
        RefCountBlock* block;
        try {
            block = detail::PolicyFor<T, Policy>::template setupRef<Object>(object);
        } catch (...) {
            detail::destructObject<Object>(object);
            throw;
        }
        CountedRef result = detail::CountedRefAccess::adopt<T, Policy>(object, block);
        if constexpr (std::is_base_of_v<SelfRefObject, Object>) {
            SelfRefObject& self = *object;
            self.m_selfRef = detail::CountedRefAccess::weak<SelfRefObject, ExternalRefCounter>(&self, block);
        }
        return result;
    }

    // Drops this handle's object; the handle stays usable.
    void reset() noexcept { release(); }

    T* get() const noexcept { return m_object.get(); }
    T& operator*() const noexcept { return *m_object.get(); }
    T* operator->() const noexcept { return m_object.get(); }
    explicit operator bool() const noexcept { return m_object.get() != nullptr; }

    // This is the only strong handle. Asked only of non-empty handles.
    bool unique() const noexcept { return m_refCount->unique(); }

    // Object address as seen through T; 0 for an empty handle.
    std::uint64_t hash() const noexcept
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_object.get()));
    }

    std::int32_t strongCount() const noexcept { return m_refCount ? m_refCount->strongCount() : 0; }
    std::int32_t weakCount() const noexcept { return m_refCount ? m_refCount->weakCount() : 0; }

    friend bool operator==(const CountedRef& a, const CountedRef& b) noexcept
    {
        return a.m_object.get() == b.m_object.get();
    }

private:
    friend struct detail::CountedRefAccess;

    void attach() noexcept
    {
        if (m_refCount) {
            QUILLO_ASSERT(m_object.get() != nullptr, "Copying a counted handle that holds no object");
            detail::CountedRefAccess::typed<T, Policy>(m_refCount)->addRef();
        }
    }

    void release() noexcept
    {
        RefCountBlock* block = m_refCount;
        m_object = nullptr;
        m_refCount = nullptr;
        if (block)
            detail::CountedRefAccess::typed<T, Policy>(block)->releaseRef();
    }

    // Takes over the counts of "source", a handle of this function's caller.
    void take(CountedRef& source) noexcept
    {
        if (source.m_object.get() == m_object.get())
            return;
        release();
        m_object = source.m_object.get();
        m_refCount = source.m_refCount;
        detail::CountedRefAccess::forget(source);
    }

    std::uint32_t m_magic = countedRefMagic;
    MyRebindable<T> m_object;
    RefCountBlock* m_refCount = nullptr; // of the kind the policy makes
};

// Explicit conversion to a handle over U. Towards bases and interfaces it needs
// no test; towards derived classes, or from an interface to a class, it tests
// the object's run-time class. A failed test, or an empty source, gives an
// empty handle. A result that holds the object has one more strong count.
template <class U, class T, class Policy>
CountedRef<U, Policy> dynamicCast(const CountedRef<T, Policy>& from) noexcept
{
    static_assert(std::is_same_v<detail::PolicyFor<U, Policy>, detail::PolicyFor<T, Policy>>,
                  "handles to one object share one kind of control block");
    U* object;
    if constexpr (std::is_convertible_v<T*, U*>)
        object = from.get();
    else
        object = dynamic_cast<U*>(from.get());
    if (!object)
        return {};
    RefCountBlock* block = detail::CountedRefAccess::block(from);
    detail::CountedRefAccess::typed<T, Policy>(block)->addRef();
    return detail::CountedRefAccess::adopt<U, Policy>(object, block);
}

// Explicit conversion of a const view back to the mutable type (no test).
template <class U, class T, class Policy>
    requires std::is_same_v<std::remove_const_t<T>, U>
CountedRef<U, Policy> constCast(const CountedRef<T, Policy>& from) noexcept
{
    if (!from)
        return {};
    RefCountBlock* block = detail::CountedRefAccess::block(from);
    detail::CountedRefAccess::typed<T, Policy>(block)->addRef();
    return detail::CountedRefAccess::adopt<U, Policy>(const_cast<U*>(from.get()), block);
}

inline constexpr const char* negativeRefCountMessage = "Reference count dropped below zero";

// Objects that count their own references.
class IRefCounted {
public:
    using Disposer = void (*)(IRefCounted& object) noexcept;

    virtual ~IRefCounted() = default;

    virtual void disposer(Disposer function) = 0;
    virtual std::int32_t refCount() const = 0;
    virtual void addRef() = 0;
    // Count minus 1; at 0 the disposer gets the object and the result is false.
    virtual bool releaseRef() = 0;
    virtual bool unique() const = 0;
    virtual bool isReferenced() const = 0;
};

// The standard implementation: a plain count and the disposal function.
class RefCountedImpl : public IRefCounted {
public:
    void disposer(Disposer function) override { m_disposer = function; }
    std::int32_t refCount() const override { return m_refCount; }
    void addRef() override { ++m_refCount; }

    bool releaseRef() override
    {
        --m_refCount;
        QUILLO_ASSERT(m_refCount >= 0, negativeRefCountMessage);
        if (m_refCount > 0)
            return true;
        if (m_disposer)
            m_disposer(*this);
        return false;
    }

    bool unique() const override { return m_refCount == 1; }
    bool isReferenced() const override { return m_refCount > 0; }

private:
    std::int32_t m_refCount = 0;
    Disposer m_disposer = nullptr;
};

} // namespace quillo

template <class T, class Policy>
struct std::hash<quillo::CountedRef<T, Policy>> {
    std::size_t operator()(const quillo::CountedRef<T, Policy>& ref) const noexcept
    {
        return static_cast<std::size_t>(ref.hash());
    }
};

template <class T, class Policy>
struct std::hash<quillo::CountedWeakRef<T, Policy>> {
    std::size_t operator()(const quillo::CountedWeakRef<T, Policy>& ref) const noexcept
    {
        return static_cast<std::size_t>(ref.hash());
    }
};
