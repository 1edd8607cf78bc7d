#pragma once
// A path of "/"-separated segments, absolute when it begins with "/".
// A relative virtual path may carry the whole text of a URL.
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class VirtualPath {
public:
    VirtualPath() = default;
    explicit VirtualPath(std::string text) : m_text(std::move(text)) {}

    const std::string& toString() const { return m_text; }
    bool absolute() const { return !m_text.empty() && m_text.front() == '/'; }
    // The non-empty segments, in order.
    std::vector<std::string> segments() const;

    bool operator==(const VirtualPath&) const = default;

private:
    std::string m_text;
};

} // namespace quillo
