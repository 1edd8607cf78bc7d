#pragma once
// Whether a library already holds a file with a given weak checksum.
#include "filesystem/checksum/Checksum.h"
#include "librarybase/store/Library.h"

namespace quillo {

class DuplicateDetector;

// Present, or missing but kept at its source when jit-cached copies count.
bool isHeldCopy(Node<FileNodeData> file, bool countJitCached);

// True when a visible file with this weak checksum is present, or missing
// but kept at its source (jit-cached). An all-zero checksum is refused.
bool hasWeakDuplicate(const DuplicateDetector& duplicates, const WeakChecksum& checksum);

} // namespace quillo
