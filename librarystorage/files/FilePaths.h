#pragma once
// The paths of the file interface: absolute internet paths (percent-encoded
// segments joined by "/") read into decoded segments, and back.
#include <filesystem>
#include <string>
#include <vector>

#include "librarybase/peer/PeerValues.h"

namespace quillo::files {

struct FilePath {
    // Decoded segments below the root; none for "/".
    std::vector<std::string> segments;
    bool trailingSlash = false;

    bool isRoot() const { return segments.empty(); }
    // "/" joined with the segments, without a trailing "/".
    std::filesystem::path native() const;
    // The parent's native form; the root for a top-level item.
    std::filesystem::path parentNative() const;
};

// Throws HttpStatusError 400 for a path that is not absolute, has an empty
// segment (one trailing "/" is allowed), a "." or ".." segment in any
// spelling, or a segment whose decoded form holds "/" or NUL, and with the
// path checker's message for a malformed path.
FilePath parseFilePath(const InternetPath& path);

// The internet path of a native path below the root ("/a b" -> "/a%20b").
std::string internetPathOf(const std::filesystem::path& native);

} // namespace quillo::files
