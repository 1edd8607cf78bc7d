#pragma once
// Loads each key at most once at a time: callers asking for a key while its
// load runs wait for the same load and share its value or its failure; a
// failed key is loaded afresh by the next request. Unloading marks the key
// busy, so loads of it wait until the unload is over. Event-loop thread only.
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "librarystorage/registry/NotALibraryFolder.h"

namespace quillo::registry {

namespace detail {
inline constexpr LogChannel loaderLogger("bramo.library.locallibraryregistry");
}

// "Value" is empty when default-constructed and tells so through operator bool.
template <class Value>
class SerializedLoader {
public:
    // Fills the value and the connections that live as long as the key stays loaded.
    using DoLoad = std::function<void(const std::string& key, Value& value, ConnectionContainer& connections)>;
    // Ends a loaded value before its key is dropped.
    using Shutdown = std::function<void(Value& value)>;

    explicit SerializedLoader(Shutdown shutdown = {}) : m_shutdown(std::move(shutdown)) {}
    SerializedLoader(const SerializedLoader&) = delete;
    SerializedLoader& operator=(const SerializedLoader&) = delete;

    Value load(const std::string& key, const DoLoad& doLoad)
    {
        bool waited = false;
        for (;;) {
            if (m_disposing)
                throw std::runtime_error("Attempt to load library at shutdown");
            std::shared_ptr<Slot> slot = find(key);
            if (slot && slot->busy) {
                waitUntilIdle(*slot, true);
                waited = true;
                continue;
            }
            // A failed slot loads afresh, unless this caller waited for that very load.
            if (slot && (slot->value || waited))
                return outcome(*slot);
            return startLoad(key, doLoad);
        }
    }

    // The loaded value, or an empty one while the key is not loaded, busy or failed.
    Value get(const std::string& key) const
    {
        std::shared_ptr<Slot> slot = find(key);
        if (!slot || slot->busy)
            return Value{};
        return slot->value;
    }

    // Every loaded value whose key is neither loading nor unloading.
    std::vector<Value> getAll() const
    {
        std::vector<Value> values;
        for (const std::string& key : keys()) {
            if (Value value = get(key))
                values.push_back(std::move(value));
        }
        return values;
    }

    std::vector<std::string> keys() const
    {
        std::vector<std::string> keys;
        keys.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            keys.push_back(entry.first);
        return keys;
    }

    bool isBusy(const std::string& key) const
    {
        std::shared_ptr<Slot> slot = find(key);
        return slot && slot->busy;
    }

    // Shuts the key's value down and drops the key, in a task of its own
    // that the caller waits for without interruption.
    void unload(const std::string& key)
    {
        runTask([this, key] { unloadInTask(key); }).joinUninterruptible();
    }

    // Unloads every key one after the other; loads are refused from the start.
    void dispose()
    {
        m_disposing = true;
        for (const std::string& key : keys())
            unload(key);
        m_disposed = true;
        for (const std::string& key : keys()) {
            if (std::shared_ptr<Slot> slot = find(key))
                waitUntilIdle(*slot, false);
        }
    }

    bool disposed() const { return m_disposed; }

private:
    struct Slot {
        Task loadTask;  // the loading or unloading task while busy
        bool busy = false;
        ManualEvent idle;
        Value value{};
        std::unique_ptr<ConnectionContainer> connections;
        std::exception_ptr error;
    };

    std::shared_ptr<Slot> find(const std::string& key) const
    {
        auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : found->second;
    }

    static void waitUntilIdle(Slot& slot, bool interruptible)
    {
        std::uint64_t reference = slot.idle.emitCount();
        while (slot.busy)
            reference = slot.idle.waitFor(durationMax, reference, interruptible);
    }

    static void finish(Slot& slot)
    {
        slot.busy = false;
        slot.loadTask = Task{};
        slot.idle.emit();
    }

    Value startLoad(const std::string& key, const DoLoad& doLoad)
    {
        auto slot = std::make_shared<Slot>();
        {
            // Recorded before any other task can ask for the key.
            YieldLock noSwitch;
            slot->busy = true;
            m_entries[key] = slot;
        }
        slot->loadTask = runTask([slot, key, doLoad] {
            Value value{};
            auto connections = std::make_unique<ConnectionContainer>();
            try {
                doLoad(key, value, *connections);
            } catch (const NotALibraryFolder&) {
                // Told once, by the caller that looked for libraries.
                slot->error = std::current_exception();
                value = Value{};
            } catch (...) {
                detail::loaderLogger.failure(LogLevel::error, "Failed to load library", std::current_exception());
                slot->error = std::current_exception();
                value = Value{};
            }
            slot->value = std::move(value);
            slot->connections = std::move(connections);
            finish(*slot);
        });
        waitUntilIdle(*slot, false);
        if (find(key) != slot)
            throw std::runtime_error("Library could not be loaded");  // unloaded before this caller resumed
        return outcome(*slot);
    }

    static Value outcome(const Slot& slot)
    {
        if (slot.error)
            std::rethrow_exception(slot.error);
        if (!slot.value)
            throw std::runtime_error("Library could not be loaded");
        return slot.value;
    }

    void unloadInTask(const std::string& key)
    {
        std::shared_ptr<Slot> slot = find(key);
        while (slot && slot->busy) {
            waitUntilIdle(*slot, false);
            slot = find(key);
        }
        if (!slot)
            return;
        slot->busy = true;
        slot->loadTask = currentTask();
        if (slot->value && m_shutdown)
            m_shutdown(slot->value);
        if (find(key) == slot)
            m_entries.erase(key);
        slot->connections.reset();
        slot->value = Value{};
        finish(*slot);
    }

    std::unordered_map<std::string, std::shared_ptr<Slot>> m_entries;
    Shutdown m_shutdown;
    bool m_disposing = false;
    bool m_disposed = false;
};

} // namespace quillo::registry
