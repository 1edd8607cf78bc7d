/*
 * Gathers output bytes in m_data and passes them to the stream in larger writes. The put overloads
 * for characters and code points end in the one for bytes, which chooses between buffering and
 * writing directly. m_fill counts the bytes still waiting, which go out when the buffer fills, a
 * large piece arrives or flush is called.
 */
#include "base/structuredlog/FileOutputRange.h"

#include <algorithm>
#include <cstring>

namespace quillo {
namespace {

// Encodes one code point; returns the number of bytes (1 to 4).
std::size_t encodeUtf8(char32_t c, char* out)
{
    // Surrogates and values above 0x10FFFF have no UTF-8 form and become the replacement
    // character, which takes three bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

void FileOutputRange::put(std::string_view bytes)
{
    if (m_fill + bytes.size() >= directWriteSize) {
        // Waiting bytes must go out before the direct write, or the output would change its order.
        if (m_fill > 0)
            writeBuffer();
        m_stream->write(bytes);
        return;
    }
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), bufferSize - m_fill);
        std::memcpy(m_data.data() + m_fill, bytes.data(), n);
        m_fill += n;
        bytes.remove_prefix(n);
        if (m_fill == bufferSize)
            writeBuffer();
    }
}

void FileOutputRange::put(char byte) { put(std::string_view(&byte, 1)); }

void FileOutputRange::put(char32_t codePoint)
{
    char encoded[4];
    put(std::string_view(encoded, encodeUtf8(codePoint, encoded)));
}

void FileOutputRange::put(std::u32string_view codePoints)
{
    for (char32_t c : codePoints)
        put(c);
}

void FileOutputRange::flush()
{
    if (m_fill > 0)
        writeBuffer();
    m_stream->flush();
}

void FileOutputRange::writeBuffer()
{
    const std::size_t fill = m_fill;
    m_fill = 0; // a failing write drops the buffered bytes rather than repeating them
    m_stream->write(std::string_view(m_data.data(), fill));
}

} // namespace quillo
