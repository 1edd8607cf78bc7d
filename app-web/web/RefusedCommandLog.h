#pragma once
// The log of the page commands one connection sent that could not be read:
// the first is logged with its reason, the rest are only counted, and the
// count is logged when the connection ends.
#include <cstddef>
#include <exception>

namespace quillo::web {

class RefusedCommandLog {
public:
    RefusedCommandLog() = default;
    // Logs how many commands were refused in all, when more than one.
    ~RefusedCommandLog();
    RefusedCommandLog(const RefusedCommandLog&) = delete;
    RefusedCommandLog& operator=(const RefusedCommandLog&) = delete;

    void refused(const std::exception& error);
    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
};

} // namespace quillo::web
