#pragma once
// Peer file streams for the transfer tests: content handed out in small
// reads, optionally failing after some bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "filesystem/checksum/StrongChecksumStream.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::test {

struct StreamLog {
    std::size_t reads = 0;
    std::size_t delivered = 0;
};

// Serves the content at most `largestRead` bytes per call; throws "Connection
// lost" once `failAfter` bytes went out.
inline PeerInputStream contentStream(std::string content, std::size_t largestRead = 100'000,
                                     std::size_t failAfter = std::numeric_limits<std::size_t>::max(),
                                     std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>())
{
    return [content = std::move(content), largestRead, failAfter, log](char* data, std::size_t size) {
        ++log->reads;
        if (log->delivered >= failAfter)
            throw std::runtime_error("Connection lost");
        const std::size_t count = std::min({size, largestRead, content.size() - log->delivered});
        std::memcpy(data, content.data() + log->delivered, count);
        log->delivered += count;
        return count;
    };
}

inline StrongChecksum checksumOf(const std::string& content)
{
    StrongChecksumStream hasher = createStrongChecksumStream();
    hasher.write(content);
    hasher.finalize();
    return hasher.checksum();
}

} // namespace quillo::test
