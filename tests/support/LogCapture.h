#pragma once
// Collects the log lines written while it lives.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every captured line as "[level] [channel] message".
    std::vector<std::string> lines() const;
    // Whether some line contains the text.
    bool contains(std::string_view text) const;
    // Index of the first line containing the text at or after "from", or -1.
    int find(std::string_view text, int from = 0) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

} // namespace quillo::test
