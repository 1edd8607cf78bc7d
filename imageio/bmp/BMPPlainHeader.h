#pragma once
// FreeImage reads BMP files with info headers of 12 and 40 bytes only. The
// later Windows headers (52, 56, 108 and 124 bytes) and the OS/2 2.x
// headers (16 to 64 bytes) begin with the same fields, so such a file is
// read through a view of it that has a 40-byte header in their place.
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/ImageStreams.h"

namespace quillo {

// A file with its info header replaced: the new headers, then the file's
// bytes after its own info header.
class BMPPlainHeaderView final : public ImageInputStream {
public:
    BMPPlainHeaderView(ImageInputStream& file, std::uint64_t restStart, std::vector<std::uint8_t> headers);

    std::uint64_t size() const override;
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override;

private:
    ImageInputStream& m_file;
    std::uint64_t m_restStart;
    std::vector<std::uint8_t> m_headers;
    std::uint64_t m_position = 0;
};

// The view of a BMP file FreeImage reads as it is: null for a file with a
// 12- or 40-byte header, or one that does not start with "BM". Throws
// std::runtime_error with a plain message for a header that cannot be read.
// Reads from the stream's position, and puts it back.
std::unique_ptr<ImageInputStream> bmpWithPlainHeader(ImageInputStream& file);

} // namespace quillo
