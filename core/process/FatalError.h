#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace quillo {

inline constexpr std::uint32_t noLine = 0xFFFFFFFFu;

// Writes the fatal report to the log and aborts. A report already being
// written on this thread makes a second call return at once.
void printFatalError(std::string_view kind, std::string_view file, std::uint32_t line, std::string_view message,
                     const std::function<void()>& extra = {});

// A failed internal check: a "logic error" report with the check's message.
[[noreturn]] void internalError(std::string_view message, std::string_view file, std::uint32_t line);

} // namespace quillo
