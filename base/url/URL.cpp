#include "base/url/URL.h"

#include <charconv>
#include <ostream>

#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"
#include "base/url/URLSchemes.h"

namespace quillo {
namespace {

std::string toLower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

[[noreturn]] void malformed(std::string_view text, std::string_view why)
{
    throw URLError("Invalid URL '" + std::string(text) + "': " + std::string(why));
}

} // namespace

URL::URL(std::string scheme, std::string host, URLPath path, std::string query, std::uint16_t port)
    : m_scheme(std::move(scheme)), m_host(std::move(host)), m_port(port), m_path(std::move(path)),
      m_query(std::move(query))
{
}

URL URL::parse(std::string_view text)
{
    URL url;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        malformed(text, "no scheme");
    std::string_view scheme = text.substr(0, colon);
    if (!isValidScheme(scheme))
        malformed(text, "bad scheme");
    url.m_scheme = toLower(scheme);
    std::string_view rest = text.substr(colon + 1);

    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.m_query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            std::size_t separator = userInfo.find(':');
            url.m_user = std::string(userInfo.substr(0, separator));
            if (separator != std::string_view::npos)
                url.m_password = std::string(userInfo.substr(separator + 1));
        }
        std::string_view portText;
        if (authority.starts_with('[')) {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos)
                malformed(text, "unterminated IPv6 host");
            url.m_host = std::string(authority.substr(1, close - 1));
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':')
                    malformed(text, "text after IPv6 host");
                portText = after.substr(1);
            }
        } else {
            std::size_t portColon = authority.rfind(':');
            url.m_host = std::string(authority.substr(0, portColon));
            if (portColon != std::string_view::npos)
                portText = authority.substr(portColon + 1);
        }
        // Brackets only enclose an IPv6 host: inside a host they could not
        // be written back.
        if (url.m_host.find_first_of("[]") != std::string::npos)
            malformed(text, "bracket in host");
        if (!portText.empty()) {
            unsigned value = 0;
            auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
            if (error != std::errc() || end != portText.data() + portText.size() || value > 65535)
                malformed(text, "bad port");
            url.m_port = static_cast<std::uint16_t>(value);
        }
    }
    url.m_path = URLPath::parse(rest);
    return url;
}

URL URL::fromNativePath(const std::filesystem::path& path)
{
    return URL("file", std::string(), URLPath::fromNativePath(path));
}

URL URL::parent() const
{
    URL result = *this;
    result.m_path = m_path.parent();
    result.m_query.clear();
    result.m_fragment.clear();
    return result;
}

URL URL::withSegment(std::string_view decodedName) const
{
    URL result = *this;
    result.m_path = m_path.appended(URLPathSegment{encodePathSegment(decodedName), 0});
    return result;
}

URL URL::withPath(const URLPath& relative) const
{
    URL result = *this;
    result.m_path = m_path.appended(relative);
    return result;
}

std::filesystem::path URL::nativePath() const
{
    if (m_scheme != "file")
        throw URLError("Not a file URL: " + toString());
    return m_path.toNativePath();
}

std::string URL::toDisplayString() const
{
    if (m_scheme == "file") {
        try {
            return m_path.toNativePath().string();
        } catch (const std::exception&) {
        }
    }
    return toString();
}

std::string URL::toString() const
{
    std::string result = m_scheme;
    result += ':';
    const std::string path = m_path.toString();
    // A path that starts with "//" gets an empty authority before it, which
    // it would otherwise be read back as.
    const bool authority = isCommonInternetScheme(m_scheme) || !m_host.empty() || !m_user.empty() || m_port != 0 ||
                           path.starts_with("//");
    if (authority) {
        result += "//";
        if (!m_user.empty()) {
            result += m_user;
            if (!m_password.empty()) {
                result += ':';
                result += m_password;
            }
            result += '@';
        }
        if (m_host.find(':') != std::string::npos) {
            result += '[';
            result += m_host;
            result += ']';
        } else {
            result += m_host;
        }
        if (m_port != 0 && defaultPortOf(m_scheme) != m_port) {
            result += ':';
            result += std::to_string(m_port);
        }
        if (!m_path.empty() && !m_path.absolute())
            result += '/';
    }
    result += path;
    if (!m_query.empty()) {
        result += '?';
        result += m_query;
    }
    if (!m_fragment.empty()) {
        result += '#';
        result += m_fragment;
    }
    return result;
}

std::ostream& operator<<(std::ostream& out, const URL& url) { return out << url.toString(); }

} // namespace quillo
