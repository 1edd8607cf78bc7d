#pragma once
// A completion token that makes an Asio operation wait like a blocking call:
//
//     std::size_t n = socket.async_read_some(buffer, useTask);
//
// The calling task waits until the operation completes; its error is thrown
// as boost::system::system_error (or stored with useTask[errorCode]). An
// interruption of the task cancels the operation, waits for its completion
// and then throws InterruptedException. Include it in .cpp files only: it
// brings in Asio.
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "core/runtime/Task.h"
#include "core/runtime/Waiting.h"

namespace quillo {

struct UseTask {
    boost::system::error_code* error = nullptr;

    // The same token, storing the operation's error instead of throwing it.
    constexpr UseTask operator[](boost::system::error_code& code) const { return UseTask{&code}; }
};

inline constexpr UseTask useTask{};

namespace detail {

template <class... Args>
struct TaskCompletion {
    using Values = std::tuple<boost::system::error_code, std::decay_t<Args>...>;

    std::mutex mutex;
    bool done = false;
    std::optional<Values> values;
    WaitToken waiter;
};

template <class... Args>
struct TaskCompletionHandler {
    std::shared_ptr<TaskCompletion<Args...>> state;

    void operator()(boost::system::error_code error, Args... args)
    {
        std::lock_guard lock(state->mutex);
        state->values.emplace(error, std::move(args)...);
        state->done = true;
        state->waiter.wake();
    }
};

// Starts the operation and waits for its completion; see UseTask.
template <class... Args, class Initiation, class... InitArgs>
auto awaitAsio(Initiation&& initiation, UseTask token, InitArgs&&... initArgs)
{
    auto state = std::make_shared<TaskCompletion<Args...>>();
    {
        std::lock_guard lock(state->mutex);
        state->waiter = prepareCurrentWait();
    }
    boost::asio::cancellation_signal cancel;
    std::forward<Initiation>(initiation)(
        boost::asio::bind_cancellation_slot(cancel.slot(), TaskCompletionHandler<Args...>{state}),
        std::forward<InitArgs>(initArgs)...);
    bool interrupted = false;
    WaitToken wait;
    {
        std::lock_guard lock(state->mutex);
        wait = state->waiter;
    }
    for (;;) {
        try {
            wait.waiter->suspend(wait.token, !interrupted, std::nullopt);
        } catch (const InterruptedException&) {
            // The operation holds the handler and our stack: it must end
            // before the exception may leave.
            interrupted = true;
            cancel.emit(boost::asio::cancellation_type::all);
        }
        std::lock_guard lock(state->mutex);
        if (state->done)
            break;
        state->waiter.token = state->waiter.waiter->prepareWait();
        wait = state->waiter;
    }
    if (interrupted)
        throw InterruptedException();

    auto& values = *state->values;
    const boost::system::error_code& error = std::get<0>(values);
    if (error) {
        if (!token.error)
            throw boost::system::system_error(error);
        *token.error = error;
    } else if (token.error) {
        token.error->clear();
    }
    if constexpr (sizeof...(Args) == 1)
        return std::move(std::get<1>(values));
    else if constexpr (sizeof...(Args) > 1)
        return std::apply([](auto&&, auto&&... rest) { return std::make_tuple(std::move(rest)...); },
                          std::move(values));
}

template <class... Args>
struct TaskResultOf {
    using type = std::tuple<std::decay_t<Args>...>;
};
template <>
struct TaskResultOf<> {
    using type = void;
};
template <class Arg>
struct TaskResultOf<Arg> {
    using type = std::decay_t<Arg>;
};

} // namespace detail
} // namespace quillo

template <class... Args>
struct boost::asio::async_result<quillo::UseTask, void(boost::system::error_code, Args...)> {
    using return_type = typename quillo::detail::TaskResultOf<Args...>::type;

    template <class Initiation, class... InitArgs>
    static return_type initiate(Initiation&& initiation, quillo::UseTask token, InitArgs&&... initArgs)
    {
        return quillo::detail::awaitAsio<Args...>(std::forward<Initiation>(initiation), token,
                                                  std::forward<InitArgs>(initArgs)...);
    }
};

template <class... Args>
struct boost::asio::async_result<quillo::UseTask, void(const boost::system::error_code&, Args...)>
    : boost::asio::async_result<quillo::UseTask, void(boost::system::error_code, Args...)> {
};
