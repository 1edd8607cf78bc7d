/*
 * Carries bytes and open descriptors across the stream sockets, and turns profiles and file blocks
 * into their wire form and back. A stream keeps no message borders, so the transfer functions loop
 * until the exact count has passed, retry when a signal interrupts them and report failure in
 * their result. After such a failure part of a message may already have passed, so the stream has
 * no known position any more. The block decoder checks each header against the remaining bytes and
 * the file size before it copies anything.
 */
#include "imageio/raw/RawWorkerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace quillo::raw_worker {

// Matches by id and alpha mode. A premultiplied AdobeRGB profile has no number here and gives
// none, just as a null profile does, so none alone does not mean that there is no profile.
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
    // The number may be cast straight from a message, so values outside the enumeration end up
    // here too.
    default:
        return {};
    }
}

std::vector<std::uint8_t> encodeFileBlocks(std::span<const FileBlock> blocks)
{
    std::vector<std::uint8_t> bytes;
    for (const FileBlock& block : blocks) {
        // The header takes 16 bytes, so a block of 100 bytes becomes 116. The length field has 32
        // bits, which limits the size of one block.
        const FileBlockHeader header{block.offset, static_cast<std::uint32_t>(block.bytes.size()), 0};
        const auto head = bytesOf(header);
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), block.bytes.begin(), block.bytes.end());
    }
    return bytes;
}

std::optional<std::vector<FileBlock>> decodeFileBlocks(std::span<const std::uint8_t> bytes, std::uint64_t fileSize)
{
    std::vector<FileBlock> blocks;
    while (!bytes.empty()) {
        FileBlockHeader header{};
        if (bytes.size() < sizeof header)
            return std::nullopt;
        // Copied out because a header that follows a block of odd length is not aligned for direct
        // access.
        std::memcpy(&header, bytes.data(), sizeof header);
        bytes = bytes.subspan(sizeof header);
        // The offset is compared first, so the subtraction cannot wrap, whereas offset + length
        // could. In a file of 1000 bytes, offset 900 with length 100 passes and with length 101
        // fails.
        if (header.length > bytes.size() || header.offset > fileSize || header.length > fileSize - header.offset)
            return std::nullopt;
        blocks.push_back({header.offset, {bytes.begin(), bytes.begin() + header.length}});
        bytes = bytes.subspan(header.length);
    }
    return blocks;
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

namespace {

constexpr std::size_t maxDescriptors = 4;
constexpr std::size_t maxParts = 8;

// Room for maxDescriptors descriptors in one control message.
union ControlBuffer {
    char bytes[CMSG_SPACE(sizeof(int) * maxDescriptors)];
    // Never read; it gives the byte array the alignment that the CMSG macros need.
    cmsghdr align;
};

} // namespace

bool sendParts(int fd, std::initializer_list<std::span<const std::uint8_t>> parts, std::span<const int> descriptors)
{
    if (parts.size() > maxParts || descriptors.size() > maxDescriptors)
        return false;
    iovec pieces[maxParts];
    std::size_t count = 0;
    // Empty parts are dropped so that a count above zero means bytes are left. A trailing empty
    // piece would otherwise make sendmsg return 0, which counts as a failure below.
    for (const auto& part : parts)
        if (!part.empty())
            pieces[count++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
    // Descriptors need at least one byte to travel with on a stream socket, so descriptors alone
    // are refused, while nothing at all is a success.
    if (count == 0)
        return descriptors.empty();
    ControlBuffer control{};
    bool withDescriptors = !descriptors.empty();
    iovec* next = pieces;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        if (withDescriptors) {
            message.msg_control = control.bytes;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        }
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // The descriptors went with the first bytes, even if only some were taken; attaching them
        // again would give the peer duplicates. An interrupted call sent nothing and keeps them
        // attached.
        withDescriptors = false;
        // Skips what was sent. With pieces of 8 and 100 bytes and 50 sent, the first is used up
        // and the second moves on by 42, leaving 58.
        for (std::size_t done = std::size_t(sent); done > 0;) {
            const std::size_t step = std::min(done, next->iov_len);
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + step;
            next->iov_len -= step;
            done -= step;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
    }
    return true;
}

int receiveWithDescriptors(int fd, std::span<std::uint8_t> bytes, std::span<int> descriptors)
{
    std::fill(descriptors.begin(), descriptors.end(), -1);
    std::size_t count = 0;
    bool tooMany = false;
    while (!bytes.empty()) {
        // Fresh in each round, since recvmsg may split the bytes and descriptors can come with any
        // of the parts.
        ControlBuffer control{};
        iovec part{bytes.data(), bytes.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // cmsg_len includes the control header; without it, two descriptors leave 8 bytes,
            // hence n = 2.
            const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < n; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
                // A received descriptor is already open in this process, so one without a slot has
                // to be closed or it would leak. Reading goes on, and the call fails at the end.
                if (count < descriptors.size())
                    descriptors[count++] = received;
                else {
                    ::close(received);
                    tooMany = true;
                }
            }
        }
        // The kernel had to discard control data, so the count no longer tells what the peer sent.
        if (message.msg_flags & MSG_CTRUNC)
            tooMany = true;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    if (bytes.empty() && !tooMany)
        return static_cast<int>(count);
    // On failure the caller owns nothing: what was collected is closed and the entries go back to
    // -1.
    for (int& received : descriptors)
        if (received >= 0)
            ::close(std::exchange(received, -1));
    return -1;
}

bool receiveAll(int fd, std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means that the peer closed its end; bytes that arrived before stay in the buffer, but
        // the message is incomplete.
        if (got <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace quillo::raw_worker
