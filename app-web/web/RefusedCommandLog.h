#pragma once
// The log of the page commands that could not be read, over all the
// page's connections: the first gets a line with its reason, the later
// ones are counted, and the next one a minute or more after the last line
// gets one with that count. A flood of connections or of commands then
// does not flood the log.
#include <cstddef>
#include <exception>

namespace quillo::web {

class RefusedCommandLog {
public:
    void refused(const std::exception& error);
    // Those of this connection.
    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
};

} // namespace quillo::web
