#pragma once
// The process-wide use of the FreeImage library: set up once on first use
// (only its built-in plugins, its camera-RAW plugin off, its messages and
// those of its TIFF library in our log), shut down at exit.
#include <string_view>

namespace quillo {

// Safe to call from any thread; every FreeImage user calls it first.
void ensureFreeImageReady();

// "FIF_PNG"; "FIF_UNKNOWN" for values without a member.
std::string_view freeImageFormatName(int format);

} // namespace quillo
