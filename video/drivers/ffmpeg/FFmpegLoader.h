#pragma once
// Loading the FFmpeg libraries at run time. Each thread resolves its own
// table of entry points on its first video open; a stream is used and
// released on the thread that opened it.
#include <string>

namespace quillo {

// Loads this thread's table unless it is loaded. Throws when a library or
// an entry point is missing; the message names the library file.
void loadFFmpeg();

// Whether this thread's table is loaded.
bool ffmpegLoaded();

// Makes this thread look for the libraries in `folder` instead of the
// system's search path; empty restores the search path. Tests hide the
// libraries this way.
void setFFmpegLibraryFolder(std::string folder);

} // namespace quillo
