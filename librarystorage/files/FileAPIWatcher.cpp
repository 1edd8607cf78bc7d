/*
 * Turns the peer's stream of file changes into changes of one folder. readChanges polls
 * waitForChanges in slices, passes each change through concerns, and converts the remaining paths
 * to native form. It returns only once something relevant has arrived or the timeout has passed,
 * so slices with nothing but foreign changes are followed by another poll.
 */
#include "librarystorage/files/FileAPIWatcher.h"

#include <algorithm>
#include <chrono>

#include "base/url/URLPath.h"
#include "core/runtime/Task.h"

namespace quillo::files {

namespace {

// The named segments of an encoded path.
std::vector<std::string_view> namedSegments(std::string_view path)
{
    // Empty segments are dropped, so "/a/b/" and "/a/b" both give "a" and "b". A last segment
    // without a slash ends at the path's size, and the next start then lies past it and ends the
    // loop.
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

// The parent of a path with its trailing "/"; empty when there is none.
std::string_view parentWithSlash(std::string_view path)
{
    // A folder's own trailing slash is not its parent's: "/a/b/" and "/a/b" both give "/a/", "/a"
    // gives "/", and "/" gives nothing.
    if (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() <= 1)
        return {};
    return path.substr(0, slash + 1);
}

} // namespace

FileAPIWatcher::FileAPIWatcher(std::shared_ptr<BramoFileAPI> api, std::string path, bool recursive)
    : m_api(std::move(api)), m_path(std::move(path)), m_recursive(recursive)
{
}

std::filesystem::path FileAPIWatcher::path() const { return URLPath::parse(m_path).toNativePath(); }

bool FileAPIWatcher::concerns(const std::string& changedPath) const
{
    if (!m_recursive) {
        const std::string_view parent = parentWithSlash(changedPath);
        return !parent.empty() && parent == m_path;
    }
    // Whole segments are compared, so a watch of "/a/b/" takes "/a/b" and "/a/b/c" but not
    // "/a/bc".
    const std::vector<std::string_view> watched = namedSegments(m_path);
    const std::vector<std::string_view> changed = namedSegments(changedPath);
    return changedPath.starts_with('/') && changed.size() >= watched.size()
        && std::equal(watched.begin(), watched.end(), changed.begin());
}

bool FileAPIWatcher::readChanges(std::vector<DirectoryChange>& changes, Duration timeout)
{
    // An endless wait gets no computed deadline, because adding the largest duration to the
    // current time would overflow.
    const bool endless = timeout == durationMax;
    const MonoTime deadline = endless ? MonoTime::max() : currentTime() + timeout;
    changes.clear();
    while (changes.empty()) {
        const Duration poll = endless ? longestPoll : std::min<Duration>(longestPoll, deadline - currentTime());
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(poll).count();
        // The rest is rounded down, so less than one millisecond counts as timed out, and a zero
        // timeout returns without asking the peer.
        if (milliseconds <= 0)
            return false;
        for (const FileChange& change : m_api->waitForChanges(static_cast<std::uint64_t>(milliseconds))) {
            if (!concerns(change.path))
                continue;
            try {
                changes.push_back({change.kind, URLPath::parse(change.path).toNativePath()});
            } catch (const std::exception&) {
                // A path without native form names nothing here.
            }
        }
    }
    return true;
}

} // namespace quillo::files
