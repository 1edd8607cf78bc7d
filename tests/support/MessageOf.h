#pragma once
// The message of the failure an action throws, for tests of fixed messages.
#include <exception>
#include <functional>
#include <string>

namespace quillo::test {

inline std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace quillo::test
