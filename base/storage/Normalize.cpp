/*
 * Brings text and paths to NFC; the OS and the internal functions share one routine, so both give
 * the same result. Pure ASCII is copied without calling the library, other text goes through
 * utf8proc, and text it rejects comes back as it was.
 */
#include "base/storage/Normalize.h"

#include <cstdlib>

#include <utf8proc.h>

namespace quillo {
namespace {

std::string toNFC(std::string_view text)
{
    // ASCII has no combining marks and is its own NFC, so one scan spares most plain names the
    // mapping.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return std::string(text);
    utf8proc_uint8_t* output = nullptr;
    auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                               static_cast<utf8proc_ssize_t>(text.size()), &output,
                               static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0)
        return std::string(text); // not UTF-8: left as it is
    // The library allocates the output with malloc, so it is copied out by its length and then
    // released with free. An "e" followed by U+0301, three bytes, comes back as the two bytes of
    // U+00E9.
    std::string result(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
    std::free(output);
    return result;
}

} // namespace

std::string normalizeOS(std::string_view text) { return toNFC(text); }
std::filesystem::path normalizeOS(const std::filesystem::path& path) { return toNFC(path.native()); }
std::string normalizeInternal(std::string_view text) { return toNFC(text); }
std::filesystem::path normalizeInternal(const std::filesystem::path& path) { return toNFC(path.native()); }

} // namespace quillo
