/*
 * Writes a value as compact JSON until it is complete or has passed the byte limit. ExcerptWriter
 * keeps the open containers on its own stack: write advances the innermost one by an item per
 * turn, begin writes a scalar or opens a frame, and finish decides whether to cut. A writer serves
 * one call, since finish moves the text out.
 */
#include "core/json/JsonExcerpt.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo {

namespace {

template <class Json>
class ExcerptWriter {
public:
    explicit ExcerptWriter(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

    std::string write(const Json& root)
    {
        begin(root);
        while (!m_open.empty() && !full()) {
            Frame& frame = m_open.back();
            // An empty container arrives here on its first turn and closes at once, as [] or {}.
            if (frame.next == frame.container->cend()) {
                m_out += frame.container->is_array() ? ']' : '}';
                m_open.pop_back();
                continue;
            }
            if (!frame.first)
                m_out += ',';
            frame.first = false;
            const auto item = frame.next++;
            if (frame.container->is_object()) {
                writeString(item.key());
                m_out += ':';
            }
            begin(*item); // may add a frame: "frame" is not used after this
        }
        return finish();
    }

private:
    struct Frame {
        const Json* container;
        typename Json::const_iterator next;
        bool first;
    };

    bool full() const { return m_out.size() > m_maxBytes; }

    void begin(const Json& value)
    {
        if (value.is_structured()) {
            m_out += value.is_array() ? '[' : '{';
            m_open.push_back(Frame{&value, value.cbegin(), true});
        } else if (value.is_string()) {
            writeString(value.template get_ref<const typename Json::string_t&>());
        } else {
            // Neither containers nor strings get here, so dump does not recurse.
            m_out += value.dump();
        }
    }

    // Only as much of a long string as can still show.
    void writeString(std::string_view text)
    {
        // With a limit of 80 and 75 bytes written, room is 6 and at most 7 bytes of text are kept.
        // That plus the opening quote passes the limit, so a shortened string is always cut by
        // finish. If substr splits a UTF-8 sequence, the replace handler keeps dump from throwing,
        // and the replacement lies beyond the cut.
        const std::size_t room = m_maxBytes + 1 - std::min(m_out.size(), m_maxBytes + 1);
        const Json shown(std::string(text.substr(0, room + 1)));
        m_out += shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    std::string finish()
    {
        if (!full())
            return std::move(m_out);
        std::size_t end = m_maxBytes;
        // Bytes of the form 10xxxxxx continue a sequence; stepping back to its lead byte drops the
        // sequence whole. m_out[end] exists because full() means at least maxBytes + 1 bytes.
        while (end > 0 && (static_cast<unsigned char>(m_out[end]) & 0xC0) == 0x80)
            --end;
        m_out.resize(end);
        m_out += "\u2026";
        return std::move(m_out);
    }

    std::size_t m_maxBytes;
    std::string m_out;
    std::vector<Frame> m_open;
};

} // namespace

std::string jsonExcerpt(const nlohmann::json& value, std::size_t maxBytes)
{
    return ExcerptWriter<nlohmann::json>(maxBytes).write(value);
}

std::string jsonExcerpt(const nlohmann::ordered_json& value, std::size_t maxBytes)
{
    return ExcerptWriter<nlohmann::ordered_json>(maxBytes).write(value);
}

} // namespace quillo
