#pragma once
// Percent-encoding of URL path segments (RFC 3986).
#include <string>
#include <string_view>

namespace quillo {

// A native name as one path segment: every byte outside the pchar set
// (unreserved, sub-delimiters, ":" and "@") becomes "%" and two upper-case
// hexadecimal digits.
std::string encodePathSegment(std::string_view decoded);

// The bytes behind an encoded text. Throws URLError on a "%" that is not
// followed by two hexadecimal digits.
std::string decodePercent(std::string_view encoded);

enum class DotSegment { none, current, parent };

// Whether an encoded segment stands for "." or "..", in any spelling
// ("%2E", "%2e.", ...). A segment with a bad escape is none.
DotSegment dotSegmentKind(std::string_view encoded);

// Whether an encoded segment holds a percent-encoded dot segment, which
// the plain "." and ".." handling of a walk would not recognise.
inline bool isEncodedDotSegment(std::string_view encoded)
{
    return encoded != "." && encoded != ".." && dotSegmentKind(encoded) != DotSegment::none;
}

} // namespace quillo
