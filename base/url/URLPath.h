#pragma once
// A URL path: percent-encoded segments, each with the separator that
// follows it ('/' or none). "/a/b/" is {"" '/', "a" '/', "b" '/'}.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct URLPathSegment {
    std::string name; // percent-encoded
    char separator = 0;

    bool operator==(const URLPathSegment&) const = default;
};

class URLPath {
public:
    URLPath() = default;
    explicit URLPath(std::vector<URLPathSegment> segments) : m_segments(std::move(segments)) {}

    // Splits encoded path text at '/'; nothing is decoded or checked.
    static URLPath parse(std::string_view encoded);
    // Encodes each segment of a native path. Empty and "." segments are left
    // out and ".." removes the segment before it (never the root).
    static URLPath fromNativePath(const std::filesystem::path& path);

    const std::vector<URLPathSegment>& segments() const { return m_segments; }
    bool empty() const { return m_segments.empty(); }
    // Begins with "/".
    bool absolute() const;

    // The encoded text, every stored separator written.
    std::string toString() const;

    // Decodes each segment. Throws URLError for a segment that decodes to
    // ".", "..", or a name holding "/" or a zero byte, and for bad escapes.
    std::filesystem::path toNativePath() const;

    // A parent exists when there is a segment below the root to drop.
    bool hasParent() const;
    URLPath parent() const;

    URLPath appended(URLPathSegment segment) const;
    URLPath appended(const URLPath& relative) const;

    // The last segment that has a name, decoded; empty when there is none.
    std::string lastName() const;

    bool operator==(const URLPath&) const = default;

private:
    std::vector<URLPathSegment> m_segments;
};

} // namespace quillo
