#pragma once
// The content of a library file found by its strong checksum.
#include <span>

#include "base/storage/FileStream.h"
#include "base/url/URL.h"
#include "librarybase/schema/SchemaEnums.h"
#include "librarybase/store/Library.h"

namespace quillo {

// The URL a file is read from; `onlyExisting` asks a remote read URL for
// what it holds already.
URL fileReadURL(Node<FileNodeData> file, bool onlyExisting);

// A stream over the whole content of the first of the files that can be
// read; a symbolic link is never served. `onlyExisting` asks a remote read
// URL for what it holds already. Throws "No matching file found for hash
// value: <hex>" when no file has a place, else "Failed to physically find
// file that matches hash value: <hex>" when none can be read.
FileStream readFileData(std::span<const Node<FileNodeData>> files, const FixedBytes<28>& hash, bool onlyExisting);

} // namespace quillo
