#pragma once
// Names of this machine and its user, as shown to people and peers.
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The machine's host name (invalid UTF-8 replaced), or "localhost" when it
// cannot be had. Does not fail.
std::string getHostName();

// The user's full name from the account's comment field, else the USER
// variable, else "-". Does not fail.
std::string getUserFullName();

// The choice behind getUserFullName: the first comma-separated part of the
// comment when not empty, else the user name, else "-"; invalid UTF-8 replaced.
std::string userFullNameFrom(std::optional<std::string_view> comment, std::optional<std::string_view> userName);

} // namespace quillo
