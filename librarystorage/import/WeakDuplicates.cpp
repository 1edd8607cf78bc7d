/*
 * Tells whether a visible file listed under a weak checksum still counts as held by the library.
 */
#include "librarystorage/import/WeakDuplicates.h"

#include <stdexcept>

#include "core/bytes/AllZero.h"
#include "librarybase/search/DuplicateDetector.h"

namespace quillo {

bool isHeldCopy(Node<FileNodeData> file, bool countJitCached)
{
    return !file.localFlags().missing() || (countJitCached && file.localFlags().jitCache());
}

bool hasWeakDuplicate(const DuplicateDetector& duplicates, const WeakChecksum& checksum)
{
    // All zero means the checksum is not known, so files matched by it need have nothing in
    // common.
    if (isAllZero(checksum))
        throw std::invalid_argument("A weak duplicate needs a weak checksum");
    for (const auto file : duplicates.getWeakFiles(checksum))
        if (!file.flags().hidden() && isHeldCopy(file, true))
            return true;
    return false;
}

} // namespace quillo
