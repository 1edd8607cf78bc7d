/*
 * Sorts a file name into a kind, and an image into a class, by looking its extension up in two
 * tables that are built and sorted at compile time. The public functions share one template, which
 * cuts off the extension, lower-cases it on the stack and searches the table by bisection. A miss
 * comes back as an empty optional, and each caller turns it into its own fallback value. Nothing
 * here opens a file or keeps mutable state, so calls from several threads need no locking.
 */
#include "filesystem/FileType.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quillo {

namespace {

template <class T>
using Entry = std::pair<std::string_view, T>;

constexpr auto fileTypes = [] {
    using enum FileType;
    std::array table = std::to_array<Entry<FileType>>({
        {"3fr", image}, {"afphoto", image}, {"ari", image}, {"arw", image}, {"bay", image}, {"bmp", image},
        {"bmq", image}, {"cap", image}, {"cine", image}, {"cr2", image}, {"cr3", image}, {"crw", image},
        {"cs1", image}, {"data", image}, {"dc2", image}, {"dcr", image}, {"dcs", image}, {"dds", image},
        {"dng", image}, {"drf", image}, {"dsc", image}, {"eip", image}, {"erf", image}, {"exr", image},
        {"fff", image}, {"gpr", image}, {"hdp", image}, {"hdr", image}, {"heic", image}, {"hif", image},
        {"ia", image}, {"iiq", image}, {"jpeg", image}, {"jpg", image}, {"jxl", image}, {"jxr", image},
        {"k25", image}, {"kdc", image}, {"kra", image}, {"mdc", image}, {"mef", image}, {"mos", image},
        {"mrw", image}, {"nef", image}, {"nrw", image}, {"obm", image}, {"orf", image}, {"pef", image},
        {"png", image}, {"psb", image}, {"psd", image}, {"ptx", image}, {"pxd", image}, {"pxn", image},
        {"r3d", image}, {"raf", image}, {"raw", image}, {"rdc", image}, {"rw2", image}, {"rwl", image},
        {"rwz", image}, {"sr2", image}, {"srf", image}, {"srw", image}, {"sti", image}, {"tga", image},
        {"tif", image}, {"tiff", image}, {"wdp", image}, {"webp", image}, {"x3f", image}, {"xcf", image},
        {"avi", movie}, {"divx", movie}, {"flv", movie}, {"gif", movie}, {"h264", movie}, {"hevc", movie},
        {"jng", movie}, {"m2ts", movie}, {"m4v", movie}, {"mkv", movie}, {"mng", movie}, {"mov", movie},
        {"mp4", movie}, {"mpeg", movie}, {"mpg", movie}, {"mts", movie}, {"mxf", movie}, {"ts", movie},
        {"webm", movie}, {"wmv", movie},
        {"aac", audio}, {"mp3", audio}, {"wav", audio},
        {"pdf", document},
        {"xmp", xmp},
    });
    // The rows above are grouped by kind for reading, while the bisection in lookUp needs them
    // ordered by extension. Without this sort, lookups would miss entries that are present.
    std::ranges::sort(table, {}, &Entry<FileType>::first);
    return table;
}();
// Must be changed along with the table. It catches a lost or extra row but not a repeated
// extension, for which the sort leaves open which row a lookup finds.
static_assert(fileTypes.size() == 97);

// Holds just the images with a class of their own; "png" is absent here and so ends as other. The
// two tables are independent: a new raw format needs a row in both.
constexpr auto imageClasses = [] {
    using enum ImageFileClass;
    std::array table = std::to_array<Entry<ImageFileClass>>({
        {"3fr", raw}, {"ari", raw}, {"arw", raw}, {"bay", raw}, {"cap", raw}, {"cr2", raw}, {"cr3", raw},
        {"crw", raw}, {"data", raw}, {"dcr", raw}, {"dcs", raw}, {"dng", raw}, {"drf", raw}, {"eip", raw},
        {"erf", raw}, {"fff", raw}, {"gpr", raw}, {"iiq", raw}, {"k25", raw}, {"kdc", raw}, {"mdc", raw},
        {"mef", raw}, {"mos", raw}, {"mrw", raw}, {"nef", raw}, {"nrw", raw}, {"obm", raw}, {"orf", raw},
        {"pef", raw}, {"ptx", raw}, {"pxn", raw}, {"r3d", raw}, {"raf", raw}, {"raw", raw}, {"rw2", raw},
        {"rwl", raw}, {"rwz", raw}, {"sr2", raw}, {"srf", raw}, {"srw", raw}, {"x3f", raw},
        {"jpeg", jpeg}, {"jpg", jpeg},
        {"tif", tiff}, {"tiff", tiff},
        {"psb", photoshop}, {"psd", photoshop},
    });
    std::ranges::sort(table, {}, &Entry<ImageFileClass>::first);
    return table;
}();
static_assert(imageClasses.size() == 47);

constexpr std::size_t maxExtensionLength = 64; // with its dot

// Looks the lower-cased extension of segment up in a sorted table; no
// allocation, the lower-casing uses a fixed buffer.
template <class T, std::size_t N>
std::optional<T> lookUp(const std::array<Entry<T>, N>& table, std::string_view segment)
{
    const std::size_t dot = segment.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".jpg" finds nothing, while
    // "IMG_0001.JPG" has its dot at 8 and goes on with ".JPG".
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::string_view extension = segment.substr(dot);
    // The limit counts the dot, which is not copied, so at most 63 characters reach the 64-byte
    // buffer.
    if (extension.size() > maxExtensionLength)
        return std::nullopt;
    char buffer[maxExtensionLength];
    std::size_t length = 0;
    // Folds ASCII letters alone, independent of the locale; other bytes stay as they are.
    for (char c : extension.substr(1))
        buffer[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string_view key(buffer, length);
    const auto it = std::ranges::lower_bound(table, key, {}, &Entry<T>::first);
    // lower_bound stops at the first entry not below the key, which may be a different one: "jpe"
    // lands on "jpeg". The empty key of "name." lands on "3fr" and is refused here too.
    if (it == table.end() || it->first != key)
        return std::nullopt;
    return it->second;
}

} // namespace

FileType getFileType(std::string_view segment)
{
    return lookUp(fileTypes, segment).value_or(FileType::unknown);
}

ImageFileClass getImageFileClass(std::string_view segment)
{
    return lookUp(imageClasses, segment).value_or(ImageFileClass::other);
}

bool isMediaFile(std::string_view segment)
{
    const FileType type = getFileType(segment);
    // "gif" is listed as a movie, so it counts as media through the second test.
    return type == FileType::image || type == FileType::movie;
}

} // namespace quillo
