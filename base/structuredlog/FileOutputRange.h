#pragma once
// A buffered byte writer in front of a file.
#include <array>
#include <cstddef>
#include <string_view>

namespace quillo {

class FileOutputRange {
public:
    // Where the bytes go.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual void write(std::string_view bytes) = 0;
        virtual void flush() = 0;
    };

    static constexpr std::size_t bufferSize = 512;
    // Writes at least this long (with what is buffered) bypass the buffer.
    static constexpr std::size_t directWriteSize = 1024;

    explicit FileOutputRange(Stream& stream) : m_stream(&stream) {}
    FileOutputRange(const FileOutputRange&) = delete;
    FileOutputRange& operator=(const FileOutputRange&) = delete;

    void put(std::string_view bytes);
    void put(char byte);
    // UTF-8 of the code points; an invalid one becomes U+FFFD.
    void put(char32_t codePoint);
    void put(std::u32string_view codePoints);

    // Writes the buffered bytes out, then flushes the stream.
    void flush();

    std::size_t buffered() const { return m_fill; }

private:
    void writeBuffer();

    Stream* m_stream;
    std::size_t m_fill = 0;
    std::array<char, bufferSize> m_data{};
};

} // namespace quillo
