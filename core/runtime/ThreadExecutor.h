#pragma once
// Runs functions on one owning thread for callers on any thread, as if the
// call were local: directly on the owner thread, through a job queue elsewhere.
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/runtime/JobQueue.h"
#include "core/runtime/Task.h"

namespace quillo {

class ThreadExecutor {
public:
    // One marshalled call; runs on the owner thread and returns its failure.
    struct WorkItem {
        std::function<std::exception_ptr()> worker;
    };

    ThreadExecutor() = default;
    ~ThreadExecutor();
    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    // On the owner thread: starts the task that serves the queue.
    void initialize();

    bool onOwnerThread() const { return std::this_thread::get_id() == m_thread; }

    // Calls function(arguments...) on the owner thread and returns its
    // result; its failure is raised here as the same exception object.
    template <class F, class... Args>
    auto execute(F&& function, Args&&... arguments) -> std::invoke_result_t<F, Args...>
    {
        using Result = std::invoke_result_t<F, Args...>;
        if (onOwnerThread())
            return std::invoke(std::forward<F>(function), std::forward<Args>(arguments)...);

        std::optional<std::conditional_t<std::is_void_v<Result>, int, Result>> result;
        WorkItem item{[&]() -> std::exception_ptr {
            try {
                if constexpr (std::is_void_v<Result>) {
                    std::invoke(function, arguments...);
                    result.emplace(0);
                } else {
                    result.emplace(std::invoke(function, arguments...));
                }
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        }};
        if (std::exception_ptr failure = m_queue.process(std::move(item)))
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
    }

private:
    std::thread::id m_thread;
    JobQueue<WorkItem, std::exception_ptr> m_queue;
    Task m_task;
};

} // namespace quillo
