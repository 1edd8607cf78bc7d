/*
 * Builds a TIFF block in memory by appending to one growing byte vector. Entry values are made
 * with the free helpers, and directory() lays the entries out and returns an offset that a parent
 * entry or set32() can then use. The header already points at offset 8, so the first directory
 * appended to a new writer is the one readers start from.
 */
#pragma once
// Little-endian TIFF blocks as cameras write them into EXIF: directories of
// entries with their values after them, and the value helpers.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo::bench {

using Bytes = std::vector<std::uint8_t>;

class TiffWriter {
public:
    // The count is in units of the type, not bytes, and is written as given, so it must agree with
    // the value: one rational is count 1 with 8 bytes.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes value;
    };

    Bytes bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};

    // Appends a directory with its values (each at an even offset) and the
    // offset of the next one; returns the directory's offset.
    std::uint32_t directory(const std::vector<Entry>& entries, std::uint32_t next = 0)
    {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        put16(static_cast<std::uint16_t>(entries.size()));
        // The value area starts after the entry count, 12 bytes per entry and the next offset: two
        // entries at offset 8 give 8 + 2 + 24 + 4 = 38.
        const std::uint32_t dataAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        Bytes data;
        for (const Entry& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            // TIFF keeps a value of up to four bytes in the offset field itself, left-aligned, so
            // a short one is padded with zeros behind it.
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                v.resize(4);
                bytes.insert(bytes.end(), v.begin(), v.end());
            } else {
                put32(dataAt + static_cast<std::uint32_t>(data.size()));
                data.insert(data.end(), e.value.begin(), e.value.end());
                // The padding is not part of the entry's count; it keeps the next value, and a
                // directory appended later, on an even offset.
                if (data.size() % 2)
                    data.push_back(0);
            }
        }
        put32(next);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    void put16(std::uint16_t v) { bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void put32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    // Overwrites four bytes already written, for an offset known only later; at + 4 must not
    // exceed the block's size.
    void set32(std::size_t at, std::uint32_t v)
    {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = std::uint8_t(v >> (8 * i));
    }
};

inline Bytes le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
inline Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
// Each pair takes 8 bytes, numerator first, so these values go to the value area and not into the
// entry.
inline Bytes rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values)
{
    Bytes out;
    for (auto [n, d] : values) {
        const Bytes a = le32(n), b = le32(d);
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
inline Bytes rational(std::uint32_t n, std::uint32_t d) { return rationals({{n, d}}); }
// A NUL-terminated ASCII value.
inline Bytes ascii(std::string_view s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

} // namespace quillo::bench
