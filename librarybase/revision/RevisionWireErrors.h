#pragma once
// Failures of the peer-form readers of revision records.
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillo::revision_wire {

[[noreturn]] inline void throwMissing(std::string_view member, std::string_view record)
{
    throw std::runtime_error(fmt::format("Missing non-optional field '{}' of type '{}' (no such key in the record).",
                                         member, record));
}

[[noreturn]] inline void throwMember(std::string_view record, std::string_view member, std::string_view problem)
{
    if (member.empty())
        throw std::runtime_error(fmt::format("{}: {}", record, problem));
    throw std::runtime_error(fmt::format("{}.{}: {}", record, member, problem));
}

// Runs a read through JSON values; JSON errors become plain failures.
template <class F>
auto readingJson(F&& read)
{
    try {
        return read();
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(error.what());
    }
}

} // namespace quillo::revision_wire
