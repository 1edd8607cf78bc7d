#pragma once
// The pure steps of planning exports: the settings checksum, the output
// size, the target name from a pattern, target containment and the
// disambiguation of colliding targets.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/math/Vector.h"
#include "filesystem/metadata/Metadata.h"
#include "library/export/ExportRecords.h"
#include "librarybase/schema/ExportSettings.h"

namespace quillo {

// MD5 over the settings' catalog JSON text, the mode's decimal text and,
// for absolute targets, the folder URL's text as a JSON string.
FixedBytes<16> exportSettingsHash(const ExportSettings& settings, ExportTargetMode mode, URLNode targetDirectory);
// The bytes the hash is taken over.
std::string exportSettingsHashInput(const ExportSettings& settings, ExportTargetMode mode, URLNode targetDirectory);

// The rendered size for a source of width x height (already in the output
// orientation). Throws std::runtime_error "Export output size out of range"
// when the result is below 1 x 1 or past the int range; computed without
// overflow for every input.
GenVector<std::int32_t, 2> exportOutputSize(const ExportSettings& settings, std::int64_t width, std::int64_t height);

// The target extension without the dot: the file's own for non-images,
// else by the image format.
std::string getExtension(Node<FileNodeData> file, ExportImageFormat format);

// The counter of a folder, given the encoded relative path of the segments
// produced so far.
using PatternCounter = std::function<std::uint64_t(const std::string& relativePath)>;

// The encoded relative target path for the pattern: split at "/" and "\",
// each part expanded and sanitised into one segment. Throws
// "Unsupported variable: <name>" and "Missing closing '>'.".
std::string getFilenameForPattern(Node<FileNodeData> file, std::string_view ext, const Metadata& metadata,
                                  std::string_view pattern, const PatternCounter& counter);

// The target folder joined with the encoded relative path. Throws
// std::runtime_error "Export target is outside the target folder" unless the
// result lies strictly inside the folder with no empty, "." or ".." segment.
URLNode exportTargetInside(URLNode folder, std::string_view relativePath);

// Gives colliding targets "name (g).ext" names; the reserved targets (those
// of exports skipped as identical) count as used from the start.
void disambiguateTargets(std::vector<ExportedFileInformation>& files, const std::vector<URLNode>& reserved = {});

} // namespace quillo
