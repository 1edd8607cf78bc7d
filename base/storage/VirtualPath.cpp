/*
 * Splits the text of a path at "/" and drops empty pieces, so "/a//b/" gives "a" and "b" and an
 * empty path gives no segments.
 */
#include "base/storage/VirtualPath.h"

namespace quillo {

std::vector<std::string> VirtualPath::segments() const
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= m_text.size()) {
        std::size_t slash = m_text.find('/', start);
        std::size_t end = slash == std::string::npos ? m_text.size() : slash;
        if (end > start)
            result.emplace_back(m_text.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return result;
}

} // namespace quillo
