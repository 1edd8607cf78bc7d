/*
 * Sets up FreeImage and the TIFF library under it through one function-local static, whose
 * constructor initialises the library and installs three message callbacks and whose destructor
 * shuts it down. The callbacks turn messages into log lines and swallow whatever the logging
 * throws, since nothing may unwind into the library that called them. The format names in the log
 * come from a table indexed by FreeImage's format number.
 */
#include "imageio/freeimage/FreeImageLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <FreeImage.h>

#include "core/log/Log.h"

// FreeImage reads TIFF through the system's libtiff, whose default handlers
// print to stderr; its headers are not installed, so the two setters are
// declared here as libtiff 4 defines them.
extern "C" {
typedef void (*QuilloTIFFErrorHandler)(const char* module, const char* format, va_list args);
QuilloTIFFErrorHandler TIFFSetWarningHandler(QuilloTIFFErrorHandler handler);
QuilloTIFFErrorHandler TIFFSetErrorHandler(QuilloTIFFErrorHandler handler);
}

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.freeimage");

// Indexed by FREE_IMAGE_FORMAT, so the order must follow that enum from FIF_BMP = 0 without gaps:
// entry 13 is FIF_PNG, entry 18 FIF_TIFF.
constexpr std::string_view formatNames[] = {
    "FIF_BMP",  "FIF_ICO",   "FIF_JPEG", "FIF_JNG",  "FIF_KOALA", "FIF_LBM",  "FIF_MNG", "FIF_PBM",
    "FIF_PBMRAW", "FIF_PCD", "FIF_PCX",  "FIF_PGM",  "FIF_PGMRAW", "FIF_PNG", "FIF_PPM", "FIF_PPMRAW",
    "FIF_RAS",  "FIF_TARGA", "FIF_TIFF", "FIF_WBMP", "FIF_PSD",   "FIF_CUT",  "FIF_XBM", "FIF_XPM",
    "FIF_DDS",  "FIF_GIF",   "FIF_HDR",  "FIF_FAXG3", "FIF_SGI",  "FIF_EXR",  "FIF_J2K", "FIF_JP2",
    "FIF_PFM",  "FIF_PICT",  "FIF_RAW",  "FIF_WEBP", "FIF_JXR",
};

void onFreeImageLog(FREE_IMAGE_FORMAT fif, const char* message) noexcept
{
    try {
        logger.diagnostic("FreeImage ({}): {}", freeImageFormatName(fif), message ? message : "");
    } catch (...) {
    }
}

std::string formatTIFFMessage(const char* module, const char* format, va_list args)
{
    // Longer messages are cut to 1023 characters plus the terminator. vsnprintf uses up args, so
    // the list can be formatted only once here.
    char text[1024];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    return module ? std::string(module) + ": " + text : std::string(text);
}

void onTIFFWarning(const char* module, const char* format, va_list args) noexcept
{
    try {
        if (logEnabled(LogLevel::debug))
            logger.debug("FreeImage (FIF_TIFF) warning: {}", formatTIFFMessage(module, format, args));
    } catch (...) {
    }
}

void onTIFFError(const char* module, const char* format, va_list args) noexcept
{
    try {
        // FreeImage's TIFF code asks libtiff about tags it may not know, and
        // decides from libtiff's results: its errors are details.
        if (logEnabled(LogLevel::debug))
            logger.debug("FreeImage (FIF_TIFF): {}", formatTIFFMessage(module, format, args));
    } catch (...) {
    }
}

struct FreeImageLibrary {
    FreeImageLibrary()
    {
        // Has to come first: the plugin switch below works on the plugin list this call builds.
        FreeImage_Initialise(TRUE);
        FreeImage_SetPluginEnabled(FIF_RAW, FALSE);
        FreeImage_SetOutputMessage(onFreeImageLog);
        TIFFSetWarningHandler(onTIFFWarning);
        TIFFSetErrorHandler(onTIFFError);
    }
    ~FreeImageLibrary() { FreeImage_DeInitialise(); }
};

} // namespace

// The language runs the constructor of a function-local static once even when threads race here;
// later calls only test that it is done.
void ensureFreeImageReady() { static const FreeImageLibrary library; }

std::string_view freeImageFormatName(int format)
{
    // Covers FIF_UNKNOWN, which is -1, as well as numbers past the table's end.
    if (format < 0 || format >= static_cast<int>(std::size(formatNames)))
        return "FIF_UNKNOWN";
    return formatNames[format];
}

} // namespace quillo
