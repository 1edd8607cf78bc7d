#pragma once
// Whether a library already holds a file with a given weak checksum.
#include "filesystem/checksum/Checksum.h"

namespace quillo {

class DuplicateDetector;

// True when a visible file with this weak checksum is present, or missing
// but kept at its source (jit-cached). An all-zero checksum is refused.
bool hasWeakDuplicate(const DuplicateDetector& duplicates, const WeakChecksum& checksum);

} // namespace quillo
