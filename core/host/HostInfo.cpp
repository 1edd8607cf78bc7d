/*
 * Finds the names of the machine and its user, replacing failures with fixed texts.
 */
#include "core/host/HostInfo.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "core/host/UserAccount.h"
#include "core/text/Utf8.h"

namespace quillo {

std::string getHostName()
{
    try {
        char buffer[1024];
        if (::gethostname(buffer, sizeof buffer) != 0)
            return "localhost";
        // A truncated name may lack its NUL.
        return toValidUtf8(std::string_view(buffer, ::strnlen(buffer, sizeof buffer)));
    } catch (...) {
        // Also covers a failed allocation inside toValidUtf8.
        return "localhost";
    }
}

std::string userFullNameFrom(std::optional<std::string_view> comment, std::optional<std::string_view> userName)
{
    if (comment) {
        // Without a comma, find gives npos and the whole comment is taken. "Full Name,Room 5"
        // gives "Full Name"; ",Room 5" gives an empty part and falls through to the user name.
        const std::string_view fullName = comment->substr(0, comment->find(','));
        if (!fullName.empty())
            return toValidUtf8(fullName);
    }
    return userName ? toValidUtf8(*userName) : std::string("-");
}

std::string getUserFullName()
{
    try {
        // Owns the text here because userFullNameFrom receives a view of it.
        std::optional<std::string> comment;
        if (auto account = currentUserAccount())
            comment = std::move(account->comment);
        const char* userName = std::getenv("USER");
        return userFullNameFrom(comment, userName ? std::optional<std::string_view>(userName) : std::nullopt);
    } catch (...) {
        return "-";
    }
}

} // namespace quillo
