/*
 * Fetches the real user's account entry with getpwuid_r, retrying while a signal interrupts it or
 * the buffer is too small.
 */
#include "core/host/UserAccount.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillo {

std::optional<UserAccount> currentUserAccount()
{
    // sysconf gives -1 when it has no suggestion; 4096 bytes is then the start.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    constexpr std::size_t bufferLimit = 1 << 20;

    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling from 4096 ends at 1048576; ERANGE at that size reaches the throw below.
        if (error == ERANGE && buffer.size() < bufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == EINTR)
            continue;
        if (error != 0)
            throw std::runtime_error(
                fmt::format("Failed to look up the user account of user id {}: {}", ::getuid(), std::strerror(error)));
        if (!found)
            return std::nullopt;
        // The entry's strings point into buffer, so they are copied before it goes.
        return UserAccount{found->pw_dir ? found->pw_dir : "", found->pw_gecos ? found->pw_gecos : ""};
    }
}

} // namespace quillo
