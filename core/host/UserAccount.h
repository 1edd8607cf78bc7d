#pragma once
// The password database entry of the process's real user.
#include <optional>
#include <string>

namespace quillo {

struct UserAccount {
    std::string homeDirectory;
    std::string comment; // the GECOS field
};

// The entry of getuid(), or none when the database has no entry for it.
// Throws std::runtime_error when the lookup fails.
std::optional<UserAccount> currentUserAccount();

} // namespace quillo
