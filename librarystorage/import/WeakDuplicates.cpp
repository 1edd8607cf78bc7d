#include "librarystorage/import/WeakDuplicates.h"

#include <algorithm>
#include <stdexcept>

#include "librarybase/search/DuplicateDetector.h"

namespace quillo {

bool hasWeakDuplicate(const DuplicateDetector& duplicates, const WeakChecksum& checksum)
{
    if (std::all_of(checksum.begin(), checksum.end(), [](std::uint8_t b) { return b == 0; }))
        throw std::invalid_argument("A weak duplicate needs a weak checksum");
    bool found = false;
    for (const auto file : duplicates.getWeakFiles(checksum)) {
        if (file.flags().hidden())
            continue;
        if (!file.localFlags().missing() || file.localFlags().jitCache()) {
            found = true;
            break;
        }
    }
    return found;
}

} // namespace quillo
