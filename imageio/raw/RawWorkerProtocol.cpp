#include "imageio/raw/RawWorkerProtocol.h"

#include <cerrno>

#include <sys/socket.h>

namespace quillo::raw_worker {

BuiltinProfile builtinProfileOf(const ColorProfile& profile)
{
    if (!profile)
        return BuiltinProfile::none;
    const bool premultiplied = profile->premultipliedAlpha();
    if (profile->id() == "sRGB")
        return premultiplied ? BuiltinProfile::sRGBPremultiplied : BuiltinProfile::sRGB;
    if (profile->id() == "RazezozRGB")
        return premultiplied ? BuiltinProfile::razezozRGBPremultiplied : BuiltinProfile::razezozRGB;
    if (profile->id() == "AdobeRGB" && !premultiplied)
        return BuiltinProfile::adobeRGB;
    return BuiltinProfile::none;
}

ColorProfile createBuiltinProfile(BuiltinProfile profile)
{
    switch (profile) {
    case BuiltinProfile::sRGB:
        return createSRGBProfile();
    case BuiltinProfile::sRGBPremultiplied:
        return createSRGBPremultipliedProfile();
    case BuiltinProfile::razezozRGB:
        return createRazezozRGBProfile();
    case BuiltinProfile::razezozRGBPremultiplied:
        return createRazezozRGBPremultipliedProfile();
    case BuiltinProfile::adobeRGB:
        return createAdobeRGBProfile();
    default:
        return {};
    }
}

bool sendAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

bool receiveAll(int fd, std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace quillo::raw_worker
