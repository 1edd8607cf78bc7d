#pragma once
#include <stdexcept>
#include <string>

namespace quillo {

// A URL, URL path or path segment that cannot be used: malformed text,
// a bad escape, a segment that would leave its folder.
class URLError : public std::runtime_error {
public:
    explicit URLError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace quillo
