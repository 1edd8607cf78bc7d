/*
 * Registers a sink for the object's lifetime that copies each message's payload, and answers
 * queries from a snapshot taken under the sink's lock.
 */
#include "support/LogCapture.h"

#include <spdlog/sinks/base_sink.h>

#include "core/log/Log.h"

namespace quillo::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    void clearLines()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so locking it here would deadlock; the
    // payload is only a view, hence the copy.
    void sink_it_(const spdlog::details::log_msg& msg) override { m_lines.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) { addLogSink(m_sink); }
LogCapture::~LogCapture() { removeLogSink(m_sink); }

std::vector<std::string> LogCapture::lines() const { return m_sink->snapshot(); }

bool LogCapture::contains(std::string_view text) const { return find(text) >= 0; }

// An index kept from before clear() no longer fits; "from" must not be negative, and past the end
// it gives -1.
int LogCapture::find(std::string_view text, int from) const
{
    auto all = lines();
    for (int i = from; i < static_cast<int>(all.size()); ++i)
        if (all[i].find(text) != std::string::npos)
            return i;
    return -1;
}

void LogCapture::clear() { m_sink->clearLines(); }

} // namespace quillo::test
