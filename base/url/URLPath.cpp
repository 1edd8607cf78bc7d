#include "base/url/URLPath.h"

#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"

namespace quillo {

URLPath URLPath::parse(std::string_view encoded)
{
    std::vector<URLPathSegment> segments;
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t slash = encoded.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back({std::string(encoded.substr(start)), 0});
            break;
        }
        segments.push_back({std::string(encoded.substr(start, slash - start)), '/'});
        start = slash + 1;
    }
    return URLPath(std::move(segments));
}

URLPath URLPath::fromNativePath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    std::vector<URLPathSegment> segments;
    bool isAbsolute = !text.empty() && text.front() == '/';
    if (isAbsolute)
        segments.push_back({std::string(), '/'});
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t slash = text.find('/', start);
        std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string_view name(text.data() + start, end - start);
        if (name == "..") {
            if (segments.size() > (isAbsolute ? 1u : 0u))
                segments.pop_back();
        } else if (!name.empty() && name != ".") {
            if (!segments.empty())
                segments.back().separator = '/';
            segments.push_back({encodePathSegment(name), 0});
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (!segments.empty() && !text.empty() && text.back() == '/')
        segments.back().separator = '/';
    return URLPath(std::move(segments));
}

bool URLPath::absolute() const
{
    return !m_segments.empty() && m_segments.front().name.empty() && m_segments.front().separator == '/';
}

std::string URLPath::toString() const
{
    std::string result;
    for (const auto& segment : m_segments) {
        result += segment.name;
        if (segment.separator)
            result += segment.separator;
    }
    return result;
}

std::filesystem::path URLPath::toNativePath() const
{
    std::string result;
    for (const auto& segment : m_segments) {
        std::string name = decodePercent(segment.name);
        if (name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            throw URLError("Invalid path segment '" + segment.name + "' in " + toString());
        result += name;
        if (segment.separator)
            result += '/';
    }
    return std::filesystem::path(std::move(result));
}

bool URLPath::hasParent() const
{
    // The root of an absolute path is its own end; a relative path needs
    // one segment to remain.
    std::size_t first = absolute() ? 1 : 0;
    std::size_t last = m_segments.size();
    while (last > first && m_segments[last - 1].name.empty())
        --last;
    return absolute() ? last > first : last > first + 1;
}

URLPath URLPath::parent() const
{
    if (!hasParent())
        return *this;
    std::size_t first = absolute() ? 1 : 0;
    std::vector<URLPathSegment> segments = m_segments;
    while (segments.size() > first && segments.back().name.empty())
        segments.pop_back();
    segments.pop_back();
    if (segments.size() > first)
        segments.back().separator = 0;
    return URLPath(std::move(segments));
}

URLPath URLPath::appended(URLPathSegment segment) const
{
    URLPath result = *this;
    if (!result.m_segments.empty())
        result.m_segments.back().separator = '/';
    result.m_segments.push_back(std::move(segment));
    return result;
}

URLPath URLPath::appended(const URLPath& relative) const
{
    URLPath result = *this;
    for (const auto& segment : relative.segments()) {
        if (!result.m_segments.empty())
            result.m_segments.back().separator = '/';
        result.m_segments.push_back(segment);
    }
    return result;
}

std::string URLPath::lastName() const
{
    for (auto it = m_segments.rbegin(); it != m_segments.rend(); ++it) {
        if (!it->name.empty())
            return decodePercent(it->name);
    }
    return std::string();
}

} // namespace quillo
