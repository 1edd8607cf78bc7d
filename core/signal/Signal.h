/*
 * Each signal keeps its slots in a shared core, and a connection handle refers to core and slot
 * only weakly, so a handle may outlive the signal and does not keep the callback alive.
 * Disconnecting clears the slot's flag at once, which emission checks before each call. Taking the
 * slot out of the list waits until no emission is running.
 */
#pragma once
// Single-thread observer lists. Emission is synchronous, in connection order,
// and safe against connecting or disconnecting during emission.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillo {

namespace detail {
// Without template parameters, so that one Connection type serves signals of every signature.
struct SlotBase {
    bool connected = true;
    virtual ~SlotBase() = default;
};
struct SignalCore {
    virtual ~SignalCore() = default;
    virtual void removeDisconnected() = 0;
};
} // namespace detail

// A handle of one connection; disconnecting it removes the callback.
class Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::SignalCore> signal, std::weak_ptr<detail::SlotBase> slot)
        : m_signal(std::move(signal)), m_slot(std::move(slot))
    {
    }

    bool connected() const
    {
        // False for a default-made handle, after a disconnect through a copy of this handle, and
        // once the signal is gone.
        auto slot = m_slot.lock();
        return slot && slot->connected && !m_signal.expired();
    }

    void disconnect()
    {
        if (auto slot = m_slot.lock()) {
            // The flag goes first: a running emission then skips the slot, and
            // removeDisconnected() erases just the slots whose flag is cleared.
            slot->connected = false;
            if (auto signal = m_signal.lock())
                signal->removeDisconnected();
        }
        // With both references dropped, a second disconnect() does nothing.
        m_slot.reset();
        m_signal.reset();
    }

private:
    std::weak_ptr<detail::SignalCore> m_signal;
    std::weak_ptr<detail::SlotBase> m_slot;
};

// Owns connections and disconnects them all when cleared or destroyed.
class ConnectionContainer {
public:
    ConnectionContainer() = default;
    ConnectionContainer(const ConnectionContainer&) = delete;
    ConnectionContainer& operator=(const ConnectionContainer&) = delete;
    ~ConnectionContainer() { clear(); }

    void add(Connection connection) { m_connections.push_back(std::move(connection)); }
    ConnectionContainer& operator+=(Connection connection)
    {
        add(std::move(connection));
        return *this;
    }
    void clear()
    {
        // Taken out first: disconnecting may destroy callbacks and what they captured, and the
        // loop must not walk a list that such a destructor changes through this container.
        auto connections = std::move(m_connections);
        m_connections.clear();
        for (auto& c : connections)
            c.disconnect();
    }
    std::size_t size() const { return m_connections.size(); }

private:
    std::vector<Connection> m_connections;
};

template <class... Args>
class Signal {
public:
    using Callback = std::function<void(Args...)>;

    Signal() : m_core(std::make_shared<Core>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal()
    {
        // An emission in progress holds the core beyond this destructor; the cleared flags keep it
        // from calling the remaining callbacks.
        for (auto& slot : m_core->slots)
            slot->connected = false;
    }

    Connection connect(Callback callback)
    {
        auto slot = std::make_shared<Slot>();
        slot->callback = std::move(callback);
        m_core->slots.push_back(slot);
        return Connection(m_core, slot);
    }

    // Calls every callback connected when the emission starts and still
    // connected when its turn comes.
    void emit(Args... args)
    {
        auto core = m_core; // the signal may be destroyed by a callback
        ++core->emitting;
        // Fixed at the start, so callbacks connected meanwhile wait for the next emission. With
        // slots A, B, C, if A disconnects B and connects D, then C is still called, D is not, and
        // the list ends as A, C, D.
        std::size_t count = core->slots.size();
        for (std::size_t i = 0; i < count && i < core->slots.size(); ++i) {
            // An index and a copied pointer, since a callback that connects another may make the
            // vector move its elements.
            std::shared_ptr<Slot> slot = core->slots[i];
            if (slot->connected)
                slot->callback(args...);
        }
        // Only the outermost of nested emissions compacts; an inner one would shift the slots
        // under the outer one's index.
        if (--core->emitting == 0 && core->dirty)
            core->compact();
    }
    void operator()(Args... args) { emit(std::forward<Args>(args)...); }

    // Number of live connections.
    std::size_t size() const
    {
        std::size_t n = 0;
        // Counted by flag, because disconnected slots stay in the list while an emission runs.
        for (auto& slot : m_core->slots)
            n += slot->connected ? 1 : 0;
        return n;
    }
    bool empty() const { return size() == 0; }

    void clear()
    {
        // Called from a callback, this also silences the callbacks whose turn has not come; the
        // signal can be connected to again afterwards.
        for (auto& slot : m_core->slots)
            slot->connected = false;
        m_core->removeDisconnected();
    }

private:
    struct Slot : detail::SlotBase {
        Callback callback;
    };
    struct Core : detail::SignalCore {
        std::vector<std::shared_ptr<Slot>> slots;
        // Depth of nested emissions; the slots must not be erased while it is above zero.
        int emitting = 0;
        // Set when a removal was put off until the emission ends.
        bool dirty = false;

        void removeDisconnected() override
        {
            if (emitting > 0)
                dirty = true;
            else
                compact();
        }
        void compact()
        {
            dirty = false;
            // Keeps the order of the remaining slots, and with it the order of calls.
            std::erase_if(slots, [](const std::shared_ptr<Slot>& s) { return !s->connected; });
        }
    };
    std::shared_ptr<Core> m_core;
};

} // namespace quillo
