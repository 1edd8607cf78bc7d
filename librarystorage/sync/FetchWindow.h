#pragma once
// A few fetches at once, each in a task of its own, whose outcomes are taken
// back in the order they were started. Dropping the window interrupts the
// fetches still running and waits for them, so that none outlives what it
// refers to. Loop thread, in a task.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/Task.h"

namespace quillo::sync {

template <class T>
class FetchWindow {
public:
    explicit FetchWindow(std::size_t width) : m_width(width < 1 ? 1 : width) {}
    ~FetchWindow() { abandon(); }
    FetchWindow(const FetchWindow&) = delete;
    FetchWindow& operator=(const FetchWindow&) = delete;

    bool full() const { return m_slots.size() >= m_width; }
    bool empty() const { return m_slots.empty(); }

    // Starts the fetch; it runs until its first wait before this returns.
    void start(std::function<T()> fetch)
    {
        auto slot = std::make_unique<Slot>();
        Slot* place = slot.get();
        m_slots.push_back(std::move(slot));
        place->task = runTask([place, fetch = std::move(fetch)] {
            try {
                place->value.emplace(fetch());
            } catch (...) {
                place->failure = std::current_exception();
            }
        });
    }

    // Waits for the oldest fetch and hands back its value, or throws its failure.
    T takeOldest()
    {
        m_slots.front()->task.join();
        const std::unique_ptr<Slot> slot = std::move(m_slots.front());
        m_slots.pop_front();
        if (slot->failure)
            std::rethrow_exception(slot->failure);
        return std::move(*slot->value);
    }

    // Interrupts the fetches still running and waits until they have ended.
    void abandon()
    {
        for (const std::unique_ptr<Slot>& slot : m_slots)
            slot->task.interrupt();
        for (const std::unique_ptr<Slot>& slot : m_slots)
            slot->task.joinUninterruptible();
        m_slots.clear();
    }

private:
    struct Slot {
        Task task;
        std::optional<T> value;
        std::exception_ptr failure;
    };

    std::size_t m_width;
    std::deque<std::unique_ptr<Slot>> m_slots;
};

} // namespace quillo::sync
