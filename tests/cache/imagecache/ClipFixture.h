#pragma once
// Movies for the cache tests, written by our own video output. Kept apart
// from the cache's headers: the video layer's duration type would clash
// with the metadata record's.
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace quillo::test {

// A 160 x 96 MPEG-4 clip at 25 frames per second with a key frame every 10
// frames, turned 90 degrees clockwise for display: grey frames at level 16
// before `brightFrom`, 235 from there on. Empty when this build cannot write
// videos (no FFmpeg libraries).
std::filesystem::path writeGreyClip(const TempDir& dir, const std::string& name, int frames, int brightFrom);

} // namespace quillo::test
