#pragma once
// A URL value: scheme, user, password, host, port, percent-encoded path,
// query and fragment.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/url/URLPath.h"
#include "core/hash/KeyedHash.h"

namespace quillo {

class URL {
public:
    URL() = default;
    URL(std::string scheme, std::string host, URLPath path, std::string query = {}, std::uint16_t port = 0);

    // Parses "scheme:[//[user[:password]@]host[:port]]path[?query][#fragment]".
    // The scheme is lower-cased. Throws URLError on malformed text.
    static URL parse(std::string_view text);
    // A "file" URL with an empty host; see URLPath::fromNativePath.
    static URL fromNativePath(const std::filesystem::path& path);

    const std::string& scheme() const { return m_scheme; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    const std::string& host() const { return m_host; }
    std::uint16_t port() const { return m_port; } // 0: the scheme's default
    const URLPath& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    const std::string& fragment() const { return m_fragment; }

    void setUser(std::string user) { m_user = std::move(user); }
    void setPassword(std::string password) { m_password = std::move(password); }
    void setPort(std::uint16_t port) { m_port = port; }
    void setPath(URLPath path) { m_path = std::move(path); }
    void setQuery(std::string query) { m_query = std::move(query); }
    void setFragment(std::string fragment) { m_fragment = std::move(fragment); }

    bool empty() const { return m_scheme.empty(); }

    bool hasParent() const { return m_path.hasParent(); }
    // The URL of the containing folder: the path's parent, no query or fragment.
    URL parent() const;
    // The URL with a native name appended as one encoded path segment.
    URL withSegment(std::string_view decodedName) const;
    // The URL with an encoded relative path appended.
    URL withPath(const URLPath& relative) const;
    // The decoded last named segment of the path.
    std::string name() const { return m_path.lastName(); }

    // The native path of a "file" URL (the host is not looked at).
    // Throws URLError for other schemes and for paths that cannot be native.
    std::filesystem::path nativePath() const;

    std::string toString() const;
    // For messages to a person: the native path of a "file" URL, else the URL text.
    std::string toDisplayString() const;

    bool operator==(const URL&) const = default;

private:
    std::string m_scheme;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    std::uint16_t m_port = 0;
    URLPath m_path;
    std::string m_query;
    std::string m_fragment;
};

std::ostream& operator<<(std::ostream& out, const URL& url);

} // namespace quillo

template <>
struct std::hash<quillo::URL> {
    // Keyed: URLs name files found on disk.
    std::size_t operator()(const quillo::URL& url) const noexcept { return quillo::KeyedHash{}(url.toString()); }
};
