/*
 * Presents a BMP file with a long or OS/2 info header as one with a 40-byte header. The header is
 * checked and rewritten in memory, and the view then joins those bytes to the untouched rest of
 * the file. Because the header changes length, the pixel offset and file size stored in it are
 * recomputed. The view keeps a reference to the file stream and moves its position, so the stream
 * must outlive the view.
 */
#include "imageio/bmp/BMPPlainHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillo {
namespace bmp_plain_header {

constexpr std::size_t fileHeaderBytes = 14;
constexpr std::size_t plainHeaderBytes = 40;
constexpr std::size_t os2v1HeaderBytes = 12;
// OS/2 2.x headers hold 16 to 64 of their fields' bytes.
constexpr std::size_t os2MinHeaderBytes = 16;
constexpr std::size_t os2MaxHeaderBytes = 64;
// BITMAPV5HEADER, the largest.
constexpr std::size_t maxHeaderBytes = 124;

enum Compression : std::uint32_t {
    rgb = 0,
    rle8 = 1,
    rle4 = 2,
    bitfields = 3,
    jpeg = 4,
    png = 5,
    alphaBitfields = 6,
};

std::uint32_t little32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void putLittle32(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(value >> (8 * i));
}

// Asked before the OS/2 range of 16 to 64 is tried: 52 and 56 lie in both and count as Windows
// headers.
bool isWindowsHeader(std::uint32_t size) { return size == 52 || size == 56 || size == 108 || size == 124; }

// Puts the stream back on every way out of plainHeaderView, exceptions included.
struct Restore {
    ImageInputStream& stream;
    std::uint64_t at;
    ~Restore() { stream.seek(at); }
};

std::unique_ptr<ImageInputStream> plainHeaderView(ImageInputStream& file)
{
    const std::uint64_t start = file.tell();
    Restore restore{file, start};
    std::array<std::uint8_t, fileHeaderBytes + 4> head{};
    // Fewer than 18 bytes, or another signature, is no error here: the caller gets null.
    if (file.read(head) != head.size() || head[0] != 'B' || head[1] != 'M')
        return nullptr;
    const std::uint32_t infoSize = little32(head.data() + fileHeaderBytes);
    if (infoSize == plainHeaderBytes || infoSize == os2v1HeaderBytes)
        return nullptr;
    const bool windows = isWindowsHeader(infoSize);
    if (!windows && (infoSize < os2MinHeaderBytes || infoSize > os2MaxHeaderBytes))
        throw std::runtime_error("BMP info header of " + std::to_string(infoSize) + " bytes is not known");
    // The bytes from the start position on; min keeps the subtraction from wrapping when that
    // position is past the end.
    const std::uint64_t fileBytes = file.size() - std::min(file.size(), start);
    const std::uint64_t restStart = fileHeaderBytes + std::uint64_t(infoSize);
    if (restStart > fileBytes)
        throw std::runtime_error("BMP info header beyond the end of the file");

    // Zeros stand for the fields a short header leaves out: a 16-byte OS/2 header ends before the
    // compression field, which then reads as 0, rgb.
    std::array<std::uint8_t, maxHeaderBytes> info{};
    if (infoSize > info.size())
        throw std::runtime_error("BMP info header of " + std::to_string(infoSize) + " bytes is not known");
    file.seek(start + fileHeaderBytes);
    file.readExactly(std::span(info.data(), infoSize));
    const std::uint32_t compression = little32(info.data() + 16);
    std::vector<std::uint8_t> headers(head.begin(), head.begin() + fileHeaderBytes);
    headers.insert(headers.end(), info.begin(), info.begin() + plainHeaderBytes);
    std::uint8_t* plain = headers.data() + fileHeaderBytes;
    putLittle32(plain, plainHeaderBytes);
    if (windows) {
        if (compression == jpeg || compression == png)
            throw std::runtime_error("BMP with embedded JPEG or PNG data is not read");
        // The value is written through plain before the masks are appended, because the insertion
        // may reallocate the vector and leave plain dangling. Both mask kinds become bitfields,
        // and an alpha mask is not copied.
        if (compression == bitfields || compression == alphaBitfields) {
            // The red, green and blue masks follow a 40-byte header.
            putLittle32(plain + 16, bitfields);
            headers.insert(headers.end(), info.begin() + 40, info.begin() + 52);
        }
    } else if (compression != rgb && compression != rle8 && compression != rle4) {
        // OS/2 Huffman and 24-bit run-length coding.
        throw std::runtime_error("OS/2 BMP compression " + std::to_string(compression) + " is not read");
    }

    const std::uint32_t pixelsAt = little32(head.data() + 10);
    if (pixelsAt < restStart || pixelsAt > fileBytes)
        throw std::runtime_error("BMP pixel data offset outside the file");
    // The distance from the info header to the pixels, such as a palette, is kept. With a 124-byte
    // header and pixels right behind it, at 138, the new offset is 54, or 66 with the three masks.
    // The range check above keeps the subtraction from wrapping.
    putLittle32(headers.data() + 10, std::uint32_t(pixelsAt - restStart + headers.size()));
    putLittle32(
        headers.data() + 2, std::uint32_t(std::min<std::uint64_t>(fileBytes - restStart + headers.size(), 0xFFFFFFFF)));
    return std::make_unique<BMPPlainHeaderView>(file, start + restStart, std::move(headers));
}

} // namespace bmp_plain_header

BMPPlainHeaderView::BMPPlainHeaderView(
    ImageInputStream& file, std::uint64_t restStart, std::vector<std::uint8_t> headers)
    : m_file(file), m_restStart(restStart), m_headers(std::move(headers))
{}

std::uint64_t BMPPlainHeaderView::size() const
{
    return m_headers.size() + (m_file.size() - std::min(m_file.size(), m_restStart));
}

std::size_t BMPPlainHeaderView::read(std::span<std::uint8_t> buffer)
{
    // An empty span may have no memory at all, which memcpy must not see.
    if (buffer.empty())
        return 0;
    std::size_t done = 0;
    // A read may span the seam: with 54 header bytes, 10 bytes at position 50 are 4 from memory
    // and 6 from the file.
    if (m_position < m_headers.size()) {
        done = std::min<std::size_t>(buffer.size(), m_headers.size() - std::size_t(m_position));
        std::memcpy(buffer.data(), m_headers.data() + m_position, done);
        m_position += done;
    }
    if (done < buffer.size()) {
        // Here the position is at or past the end of the headers. The file is sought each time,
        // since others may have moved it.
        m_file.seek(m_restStart + (m_position - m_headers.size()));
        const std::size_t got = m_file.read(buffer.subspan(done));
        m_position += got;
        done += got;
    }
    return done;
}

std::unique_ptr<ImageInputStream> bmpWithPlainHeader(ImageInputStream& file)
{
    return bmp_plain_header::plainHeaderView(file);
}

} // namespace quillo
