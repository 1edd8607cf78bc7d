#pragma once
// Weak checksums of files of the local file system, one worker job per file:
// open, size, up to three reads, close and hash. Each job holds one of the
// "file" handler's I/O slots while it does its I/O. A single file that
// needs no disk access is done in place.
#include <vector>

#include "base/storage/IOPriority.h"
#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/checksum/WeakChecksumInput.h"

namespace quillo {

// Whether the URL's scheme is served by the local file system handler.
bool isNativeFileURL(const URL& url);

// Blocking: opens the file of a native URL, reads what its weak checksum
// hashes and closes it. Throws what calculateWeakChecksum throws.
WeakChecksumInput readNativeWeakChecksumInput(const URL& url);

// In place when the file's name and the bytes it hashes are in the kernel's
// caches, else one job on a worker thread while the calling task waits.
WeakChecksum nativeWeakChecksum(const URL& url, IOPriority priority);

// Several files in flight; results in the order of the URLs.
std::vector<WeakChecksumResult> nativeWeakChecksums(std::vector<URL> urls, IOPriority priority);

} // namespace quillo
