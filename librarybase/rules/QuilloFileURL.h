#pragma once
// "quillo-file" URLs: content-addressed names of a file node's content,
// quillo-file://<NodeID text>/<56 upper-case hex digits of the strong
// checksum><percent-encoded extension>[?only-cached=true], which the
// just-in-time storage handler resolves from its cache or from other
// instances; and the read URL from which a file node's content is read.
#include <string_view>

#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

inline constexpr std::string_view quilloFileScheme = "quillo-file";

// The file's quillo-file URL, without query. An all-zero checksum is
// written as 56 zeros. Does not fail.
URL getQuilloFileURL(Node<FileNodeData> file);

// Decodes a quillo-file URL. A malformed URL leaves fileID empty (the
// checksum may be filled already); onlyCached is set by a query field
// "only-cached" with a value other than empty or "false". Never throws; a
// URL of another scheme is an internal error.
void decodeQuilloFileURL(const URL& url, NodeID& fileID, StrongChecksum& checksum, bool& onlyCached);

// Where the file's content is read from: its import source while it is
// imported or held through the just-in-time cache (null when it has
// none); else its own URL, unless it is missing outside the trash; else
// its quillo-file URL.
URLNode getReadURLNode(Node<FileNodeData> file);
// The URL value of getReadURLNode, empty when that is null.
URL getReadURL(Node<FileNodeData> file);

} // namespace quillo
