/*
 * Assembles a TIFF block in one growing byte vector, in the byte order chosen at construction. The
 * number helpers return bytes in that order for use as entry values, and each directory written
 * yields the offset its parent needs. Once the main directory stands, its offset has to be patched
 * into the header. Nothing is checked against the format, so tests can build malformed blocks as
 * well.
 */
#pragma once
// Builds TIFF-structured EXIF blocks for the reader tests: directories are
// written one after another, values longer than four bytes right after
// their directory. Sub-directories are written before the directory that
// points to them, so their offsets are known.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/metadata/MetadataField.h"

namespace quillo::test {

// The count is in elements of the format, not bytes, and isn't compared with the value: three
// rationals have count 3 and 24 bytes.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t format;
    std::uint32_t count;
    std::vector<std::uint8_t> value; // raw bytes in the block's byte order
};

class TiffBuilder {
public:
    explicit TiffBuilder(Endian endian = Endian::littleEndian) : m_endian(endian)
    {
        if (endian == Endian::littleEndian)
            m_bytes = {'I', 'I', '*', 0};
        else
            m_bytes = {'M', 'M', 0, '*'};
        // The first directory is assumed right behind the 8-byte header until setFirstDirectory
        // says otherwise. The byte order must be set by now, as put32 uses it.
        put32(8);
    }

    Endian endian() const { return m_endian; }
    std::size_t size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    std::vector<std::uint8_t> u16(std::uint16_t v) const { return number(v, 2); }
    std::vector<std::uint8_t> u32(std::uint32_t v) const { return number(v, 4); }
    std::vector<std::uint8_t> rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) const
    {
        std::vector<std::uint8_t> out;
        for (auto [n, d] : values) {
            const auto a = u32(n), b = u32(d);
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    // The entry's count has to include the terminator when there is one: "Lens" needs 5.
    static std::vector<std::uint8_t> text(std::string_view s, bool terminate = true)
    {
        std::vector<std::uint8_t> out(s.begin(), s.end());
        if (terminate)
            out.push_back(0);
        return out;
    }

    // Pads the block with zero bytes up to `offset`.
    void padTo(std::size_t offset) { m_bytes.resize(std::max(offset, m_bytes.size()), 0); }

    // Appends raw bytes and returns their offset.
    std::uint32_t append(const std::vector<std::uint8_t>& raw)
    {
        const auto at = static_cast<std::uint32_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), raw.begin(), raw.end());
        return at;
    }

    // Writes a directory and returns its offset.
    std::uint32_t directory(const std::vector<TiffEntry>& entries, std::uint32_t next = 0)
    {
        const auto at = static_cast<std::uint32_t>(m_bytes.size());
        put16(static_cast<std::uint16_t>(entries.size()));
        // Values start after the 2-byte entry count, 12 bytes per entry and the 4-byte link: two
        // entries at offset 8 put them at 8 + 2 + 24 + 4 = 38.
        std::uint32_t dataAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        std::vector<std::uint8_t> data;
        for (const TiffEntry& e : entries) {
            put16(e.tag);
            put16(e.format);
            put32(e.count);
            // Short values stand in the entry itself, left-aligned: a big-endian 16-bit 6 becomes
            // 00 06 00 00.
            if (e.value.size() <= 4) {
                auto v = e.value;
                v.resize(4, 0);
                m_bytes.insert(m_bytes.end(), v.begin(), v.end());
            } else {
                put32(dataAt + static_cast<std::uint32_t>(data.size()));
                data.insert(data.end(), e.value.begin(), e.value.end());
            }
        }
        // The link to the next directory; 0 ends the chain.
        put32(next);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return at;
    }

    void setFirstDirectory(std::uint32_t offset) { set32(4, offset); }
    // Overwrites four bytes in place, so they must already exist.
    void set32(std::size_t at, std::uint32_t v)
    {
        const auto raw = u32(v);
        std::copy(raw.begin(), raw.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    std::vector<std::uint8_t> number(std::uint64_t v, int size) const
    {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            // Byte i counts from the lowest: 0x829D is stored as 9D 82 in little-endian and 82 9D
            // in big-endian.
            const int index = m_endian == Endian::littleEndian ? i : size - 1 - i;
            out[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return out;
    }
    void put16(std::uint16_t v) { append(u16(v)); }
    void put32(std::uint32_t v) { append(u32(v)); }

    Endian m_endian;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace quillo::test
