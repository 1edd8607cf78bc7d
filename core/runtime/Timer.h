#pragma once
// An event-loop timer whose callback runs in a task of its own.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/runtime/Time.h"

namespace quillo {

class Timer {
public:
    explicit Timer(std::function<void()> callback);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts the timer; a periodic one fires every "timeout".
    void rearm(Duration timeout, bool periodic = false);
    void stop();
    bool pending() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quillo
