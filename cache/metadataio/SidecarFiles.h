#pragma once
// Reading and replacing whole XMP sidecar files, and the lock that keeps
// rewrites of one sidecar apart.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "filesystem/url/URLNode.h"

namespace quillo {

// The file's bytes, or nullopt when no file is there. Read errors throw.
std::optional<std::string> readSidecarFile(URLNode url);
// Replaces the file whole: a native file through a synced temporary sibling
// renamed onto it, others through their storage handler.
void replaceSidecarFile(URLNode url, std::string_view bytes);

// One mutex per sidecar location, for the length of a read-modify-write.
// The table keeps only the locations in use.
class SidecarLock {
public:
    explicit SidecarLock(URLNode url);
    ~SidecarLock();
    SidecarLock(const SidecarLock&) = delete;
    SidecarLock& operator=(const SidecarLock&) = delete;

    // Locations with a holder or a waiter (for tests).
    static std::size_t activeCount();

private:
    std::string m_key;
    std::unique_lock<std::mutex> m_lock;
};

} // namespace quillo
