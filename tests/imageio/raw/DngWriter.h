/*
 * Builds a complete raw image file in memory from a recipe and returns its bytes. A synthetic
 * scene is sampled through the colour filter pattern, the samples and their description are
 * collected as tag entries in directories, and a writer then lays the directory tree out as bytes.
 * Offsets are unknown while a directory is being written, so the writer leaves zeros and fills
 * them in once the data they point to has been placed. The main directory must be complete before
 * it is written, and it must come first after the 8-byte header. The same scene also feeds the
 * optional preview, as JPEG or plain samples.
 */
#pragma once
// Minimal DNG files for the RAW tests: a little-endian TIFF/EP structure with
// one CFA image (Bayer 2 x 2 or X-Trans 6 x 6, 16 bits, uncompressed), its
// colour tags, an EXIF and a GPS directory, and optionally a JPEG preview in
// a sub-directory.
#include <cstdint>
#include <string>
#include <vector>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include <jpeglib.h>

namespace quillo::test {

// whiteLevel must not be below blackLevel, since their difference is taken unsigned, and it should
// fit the 16-bit samples. Width and height need not be multiples of the filter pattern.
struct DngRecipe {
    int width = 768;
    int height = 512;
    bool xtrans = false;
    std::string make = "Quillo";
    std::string model = "Test Camera";
    std::uint16_t orientation = 1;
    std::uint32_t blackLevel = 64;
    std::uint32_t whiteLevel = 16383;
    std::string lensMake = "Quillo Optics";
    std::string lensModel = "Test Lens 35mm F2";
    bool gps = true;
    double altitude = 520.5;
    // A JPEG preview of this size when both are above 0.
    int previewWidth = 0;
    int previewHeight = 0;
    // The preview as uncompressed 8-bit samples instead of JPEG: this many
    // per pixel (3: RGB, 1: grey).
    bool bitmapPreview = false;
    // Read only when bitmapPreview is set; a JPEG preview has three samples.
    int previewSamples = 3;
    // An EXIF entry (0xA420, ImageUniqueID) claiming this many elements.
    std::uint32_t hugeCount = 0;
};

namespace dng_detail {

// The numbers are the field type codes of TIFF and are written to the file as they stand.
enum Type : std::uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SRATIONAL = 10 };

constexpr unsigned typeSize(std::uint16_t type)
{
    switch (type) {
    case SHORT:
        return 2;
    case LONG:
        return 4;
    case RATIONAL:
    case SRATIONAL:
        return 8;
    default:
        return 1;
    }
}

struct Ifd;

// An entry takes one of three forms, tested by the writer in this order: a child directory, a
// blob, or the plain value bytes. With a child or a blob, the value is just a placeholder for the
// offset.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;     // the value bytes
    std::shared_ptr<Ifd> child;          // a directory pointer (LONG)
    std::vector<std::uint8_t> blob;      // data that the LONG value points to
};

struct Ifd {
    std::vector<Entry> entries;

    // The count is taken as given and not compared with the value bytes. The returned reference is
    // valid only until the next entry is added, as the vector may then move its elements.
    Entry& add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> value)
    {
        entries.push_back({tag, type, count, std::move(value), nullptr, {}});
        return entries.back();
    }
    // The count is in elements, not bytes: {6, 6} has count 2 and the bytes 06 00 06 00.
    void shorts(std::uint16_t tag, std::vector<std::uint16_t> values)
    {
        std::vector<std::uint8_t> bytes;
        for (auto v : values) {
            bytes.push_back(std::uint8_t(v));
            bytes.push_back(std::uint8_t(v >> 8));
        }
        add(tag, SHORT, std::uint32_t(values.size()), std::move(bytes));
    }
    void longs(std::uint16_t tag, std::vector<std::uint32_t> values)
    {
        std::vector<std::uint8_t> bytes;
        for (auto v : values)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(std::uint8_t(v >> (8 * i)));
        add(tag, LONG, std::uint32_t(values.size()), std::move(bytes));
    }
    void bytes(std::uint16_t tag, std::vector<std::uint8_t> values)
    {
        const auto count = std::uint32_t(values.size());
        add(tag, BYTE, count, std::move(values));
    }
    void ascii(std::uint16_t tag, const std::string& text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // The closing zero is part of the value and of the count, so "N" has count 2.
        bytes.push_back(0);
        const auto count = std::uint32_t(bytes.size());
        add(tag, ASCII, count, std::move(bytes));
    }
    // Each pair becomes 8 bytes, numerator first. Negative numbers keep their two's complement
    // form: -15371 is stored as F5 C3 FF FF. The type passed in tells a reader whether to read
    // them as signed.
    void rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int64_t, std::int64_t>> values)
    {
        std::vector<std::uint8_t> bytes;
        for (auto [n, d] : values)
            for (std::int64_t v : {n, d})
                for (int i = 0; i < 4; ++i)
                    bytes.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
        add(tag, type, std::uint32_t(values.size()), std::move(bytes));
    }
    void child(std::uint16_t tag, std::shared_ptr<Ifd> ifd)
    {
        entries.push_back({tag, LONG, 1, {0, 0, 0, 0}, std::move(ifd), {}});
    }
    // Adds two entries, the data's byte count and its offset. The order of adding does not matter,
    // because entries are sorted before writing.
    void strip(std::uint16_t offsetTag, std::uint16_t countTag, std::vector<std::uint8_t> data)
    {
        longs(countTag, {std::uint32_t(data.size())});
        entries.push_back({offsetTag, LONG, 1, {0, 0, 0, 0}, nullptr, std::move(data)});
    }
};

class Writer {
public:
    std::vector<std::uint8_t> out;

    void put16(std::uint16_t v)
    {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    }
    void put32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    }
    // Overwrites four bytes that are already there; it never extends the output.
    void patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = std::uint8_t(v >> (8 * i));
    }
    void align()
    {
        if (out.size() & 1)
            out.push_back(0);
    }

    // Appends a directory and everything it refers to, and returns the offset where the directory
    // starts. Layout: entry count, 12 bytes per entry, a zero for "no next directory", then the
    // larger values, blobs and child directories in tag order. Child directories are written by
    // recursion, so the tree must not contain a cycle.
    std::uint32_t write(Ifd& ifd)
    {
        // TIFF wants entries in ascending tag order. Sorting has to come before the loop below,
        // which keeps pointers to the entries.
        std::sort(ifd.entries.begin(), ifd.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        align();
        const auto start = std::uint32_t(out.size());
        put16(std::uint16_t(ifd.entries.size()));
        std::vector<std::pair<std::size_t, const Entry*>> later;
        for (const Entry& e : ifd.entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            // Remembered as an index, not a pointer, since the output may be reallocated as it
            // grows.
            const std::size_t field = out.size();
            put32(0);
            // Up to 4 value bytes sit in the field itself, at its start, with zeros after them.
            // Two SHORTs fit; three need 6 bytes and are stored outside, with the field holding
            // their offset.
            if (e.child || !e.blob.empty() || e.value.size() > 4)
                later.emplace_back(field, &e);
            else
                std::memcpy(out.data() + field, e.value.data(), e.value.size());
        }
        put32(0);
        for (auto [field, e] : later) {
            if (e->child) {
                // The child is written completely, with all its own data, before its start offset
                // is patched into the parent.
                patch32(field, write(*e->child));
                continue;
            }
            // Keeps every data offset even, as TIFF requires.
            align();
            patch32(field, std::uint32_t(out.size()));
            const auto& payload = e->blob.empty() ? e->value : e->blob;
            out.insert(out.end(), payload.begin(), payload.end());
        }
        return start;
    }
};

// A smooth scene with some texture: red rises to the right, blue downwards.
inline double scene(int channel, int x, int y, int width, int height)
{
    // Both run from 0 to just below 1. With the texture of at most 0.05 either way, all three
    // channels stay between 0.1 and 0.95, so the clamping done by the callers does not flatten any
    // part of the scene.
    const double u = double(x) / width;
    const double v = double(y) / height;
    const double texture = 0.05 * std::sin(x * 0.21) * std::cos(y * 0.17);
    switch (channel) {
    case 0:
        return 0.15 + 0.7 * u + texture;
    case 1:
        return 0.3 + 0.3 * (u + v) + texture;
    default:
        return 0.8 - 0.6 * v + texture;
    }
}

// Colour of each CFA cell: 0 red, 1 green, 2 blue.
constexpr std::uint8_t bayer[4] = {0, 1, 1, 2};
// Row by row, 20 green, 8 red and 8 blue cells. Like the Bayer table, it serves both to pick the
// samples and as the pattern tag, so the file's description always matches its pixels.
constexpr std::uint8_t xtrans[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                      1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};


// A baseline JPEG of a colour gradient.
inline std::vector<std::uint8_t> writeTestJpeg(int width, int height)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler has to be in place before the compressor is created, as creation can
    // already report errors.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer, libjpeg allocates the memory itself and enlarges it as needed; the
    // caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Defaults depend on the input colour space, so that is set first, and the quality after them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    // next_scanline is advanced by jpeg_write_scanlines, so the loop has no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + c] = std::uint8_t(std::clamp(scene(c, x, y, width, height), 0.0, 1.0) * 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress. The bytes are copied because
    // destroying the compressor does not free this buffer.
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return jpeg;
}

inline std::vector<std::uint8_t> writeDng(const DngRecipe& recipe)
{
    const int w = recipe.width;
    const int h = recipe.height;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int colour = recipe.xtrans ? xtrans[(y % 6) * 6 + x % 6] : bayer[(y % 2) * 2 + x % 2];
            const double level = std::clamp(scene(colour, x, y, w, h), 0.0, 1.0);
            // Scales to 90 % of the range above black, so even a level of 1 stays below white.
            // With the defaults, level 0.5 gives 64 + 0.5 * 0.9 * 16319 = 7407 after truncation.
            const auto value =
                std::uint16_t(recipe.blackLevel + level * 0.9 * double(recipe.whiteLevel - recipe.blackLevel));
            const std::size_t at = (std::size_t(y) * w + x) * 2;
            // Low byte first, to match the "II" byte order mark in the header.
            pixels[at] = std::uint8_t(value);
            pixels[at + 1] = std::uint8_t(value >> 8);
        }

    Ifd main;
    main.longs(0x00FE, {0});
    main.longs(0x0100, {std::uint32_t(w)});
    main.longs(0x0101, {std::uint32_t(h)});
    main.shorts(0x0102, {16});
    main.shorts(0x0103, {1});
    main.shorts(0x0106, {32803});
    main.ascii(0x010F, recipe.make);
    main.ascii(0x0110, recipe.model);
    main.shorts(0x0112, {recipe.orientation});
    main.shorts(0x0115, {1});
    // As many rows per strip as the image has, so the one strip added below holds the whole image.
    main.longs(0x0116, {std::uint32_t(h)});
    main.shorts(0x011C, {1});
    main.strip(0x0111, 0x0117, std::move(pixels));
    if (recipe.xtrans) {
        main.shorts(0x828D, {6, 6});
        main.bytes(0x828E, std::vector<std::uint8_t>(std::begin(xtrans), std::end(xtrans)));
    } else {
        main.shorts(0x828D, {2, 2});
        main.bytes(0x828E, std::vector<std::uint8_t>(std::begin(bayer), std::end(bayer)));
    }
    main.bytes(0xC612, {1, 4, 0, 0});
    main.bytes(0xC613, {1, 1, 0, 0});
    main.ascii(0xC614, recipe.make + " " + recipe.model);
    main.longs(0xC61A, {recipe.blackLevel});
    main.longs(0xC61D, {recipe.whiteLevel});
    // XYZ to camera: close to sRGB primaries.
    main.rationals(0xC621, SRATIONAL,
                   {{32404, 10000}, {-15371, 10000}, {-4985, 10000}, {-9692, 10000}, {18760, 10000}, {415, 10000},
                    {556, 10000}, {-2040, 10000}, {10572, 10000}});
    // The camera's response to neutral: red 0.5 and blue 0.7 of green, so white balance has to
    // multiply red by 2 and blue by about 1.43.
    main.rationals(0xC628, RATIONAL, {{5, 10}, {1, 1}, {7, 10}});
    main.shorts(0xC65A, {21});

    auto exif = std::make_shared<Ifd>();
    exif->rationals(0x829A, RATIONAL, {{1, 125}});
    exif->ascii(0x9003, "2024:05:06 07:08:09");
    exif->ascii(0xA433, recipe.lensMake);
    exif->ascii(0xA434, recipe.lensModel);
    // The count is the recipe's claim, while 8 bytes are really stored. Being more than 4, they go
    // outside the entry, so the field holds a real offset and only the count is out of step with
    // the data.
    if (recipe.hugeCount) {
        Entry& huge = exif->add(0xA420, ASCII, recipe.hugeCount, {});
        huge.value = {'x', 'y', 'z', 0, 0, 0, 0, 0};
    }
    main.child(0x8769, exif);

    if (recipe.gps) {
        auto gps = std::make_shared<Ifd>();
        gps->bytes(0x0000, {2, 3, 0, 0});
        gps->ascii(0x0001, "N");
        // Degrees, minutes and seconds as three fractions: 48 + 8/60 + 30/3600, about 48.142.
        gps->rationals(0x0002, RATIONAL, {{48, 1}, {8, 1}, {30, 1}});
        gps->ascii(0x0003, "E");
        gps->rationals(0x0004, RATIONAL, {{11, 1}, {34, 1}, {15, 1}});
        gps->bytes(0x0005, {0});
        // Kept to one decimal place: 520.5 becomes 5205/10.
        gps->rationals(0x0006, RATIONAL, {{std::int64_t(std::llround(recipe.altitude * 10)), 10}});
        gps->rationals(0x0007, RATIONAL, {{12, 1}, {30, 1}, {5, 1}});
        main.child(0x8825, gps);
    }

    if (recipe.previewWidth > 0 && recipe.previewHeight > 0) {
        auto preview = std::make_shared<Ifd>();
        preview->longs(0x00FE, {1});
        preview->longs(0x0100, {std::uint32_t(recipe.previewWidth)});
        preview->longs(0x0101, {std::uint32_t(recipe.previewHeight)});
        const int samples = recipe.bitmapPreview ? recipe.previewSamples : 3;
        // One entry of 8 bits per sample: three values are stored outside the field, a single one
        // inside it.
        preview->shorts(0x0102, std::vector<std::uint16_t>(std::size_t(samples), 8));
        preview->shorts(0x0103, {std::uint16_t(recipe.bitmapPreview ? 1 : 7)});
        // The colour meaning has to fit the data: 6 (YCbCr) for JPEG, which libjpeg makes from RGB
        // input by default, 1 for grey where 0 is black, 2 for RGB.
        preview->shorts(0x0106, {std::uint16_t(!recipe.bitmapPreview ? 6 : samples == 1 ? 1 : 2)});
        preview->shorts(0x0115, {std::uint16_t(samples)});
        preview->longs(0x0116, {std::uint32_t(recipe.previewHeight)});
        preview->shorts(0x011C, {1});
        if (recipe.bitmapPreview) {
            std::vector<std::uint8_t> pixels;
            for (int y = 0; y < recipe.previewHeight; ++y)
                for (int x = 0; x < recipe.previewWidth; ++x)
                    for (int c = 0; c < samples; ++c)
                        pixels.push_back(std::uint8_t(
                            std::clamp(scene(c, x, y, recipe.previewWidth, recipe.previewHeight), 0.0, 1.0) * 255));
            preview->strip(0x0111, 0x0117, std::move(pixels));
        } else {
            preview->strip(0x0111, 0x0117, writeTestJpeg(recipe.previewWidth, recipe.previewHeight));
        }
        main.child(0x014A, preview);
    }

    Writer writer;
    // Byte order mark, the TIFF number 42 and the offset of the first directory, 8. The offset
    // holds because the header is 8 bytes long and the main directory is written right behind it.
    writer.out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    writer.write(main);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // file would be copied.
    return std::move(writer.out);
}

} // namespace dng_detail

using dng_detail::writeDng;
using dng_detail::writeTestJpeg;

} // namespace quillo::test
