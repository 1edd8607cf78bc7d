/*
 * Opens the FFmpeg libraries with dlopen and fills a per-thread table of function pointers, which
 * callers reach through ffmpeg(). loadFFmpeg() must succeed on a thread first: it opens the
 * libraries, looks up the listed names, silences FFmpeg's log and only then sets the flag that
 * ffmpeg() asserts. A failed load is logged and rethrown with the flag still false, so a later
 * call starts over.
 */
#include "video/drivers/ffmpeg/FFmpegLibrary.h"

#include <dlfcn.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.drivers.ffmpeg");

// The values index both `candidates` and the opened libraries, so their order must match the rows
// below.
enum Group { codec, format, swscale, util };

constexpr std::array<std::array<std::string_view, 2>, 4> candidates{{
    {"libavcodec.so.59", "libavcodec-ffmpeg.so.59"},
    {"libavformat.so.59", "libavformat-ffmpeg.so.59"},
    {"libswscale.so.6", "libswscale-ffmpeg.so.6"},
    {"libavutil.so.57", "libavutil-ffmpeg.so.57"},
}};

thread_local FFmpegFunctions table;
thread_local bool loaded = false;
thread_local std::string libraryFolder;

struct Library {
    void* handle = nullptr;
    std::string name;
};

Library openGroup(Group group)
{
    std::string tried;
    for (const auto name : candidates[group]) {
        // dlopen searches the system path for a bare name but takes a name with a slash as a path,
        // so a set folder is the only place looked in.
        std::string path = libraryFolder.empty() ? std::string(name) : libraryFolder + "/" + std::string(name);
        if (void* handle = dlopen(path.c_str(), RTLD_LAZY))
            return {handle, std::string(name)};
        if (!tried.empty())
            tried += ", ";
        tried += path;
    }
    throw std::runtime_error("Failed to load any of the shared library candidates: " + tried);
}

void resolveAll()
{
    // The handles are dropped without dlclose, which keeps the libraries mapped and the addresses
    // in the table valid.
    std::array<Library, 4> libraries;
    for (const Group group : {codec, format, swscale, util})
        libraries[group] = openGroup(group);
    const auto resolve = [&](Group group, const char* name) {
        void* address = dlsym(libraries[group].handle, name);
        if (!address)
            throw std::runtime_error("Failed to load function '" + std::string(name) + "' from "
                                     + libraries[group].name);
        return address;
    };
#define QUILLO_FFMPEG_RESOLVE(group, name) table.name = reinterpret_cast<decltype(table.name)>(resolve(group, #name));
    QUILLO_FFMPEG_FUNCTIONS(QUILLO_FFMPEG_RESOLVE)
#undef QUILLO_FFMPEG_RESOLVE
}

} // namespace

void loadFFmpeg()
{
    // Once the table is loaded, a new library folder has no effect on this thread.
    if (loaded)
        return;
    try {
        resolveAll();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::diagnostic, "Failed to load FFMPEG", error);
        throw;
    }
    // FFmpeg would write its own messages to the standard error, even about
    // damaged input; failures reach our callers as errors instead.
    table.av_log_set_level(AV_LOG_QUIET);
    loaded = true;
}

bool ffmpegLoaded() { return loaded; }

void setFFmpegLibraryFolder(std::string folder) { libraryFolder = std::move(folder); }

const FFmpegFunctions& ffmpeg()
{
    QUILLO_ASSERT(loaded, "FFmpeg used on a thread that has not loaded it");
    return table;
}

} // namespace quillo
