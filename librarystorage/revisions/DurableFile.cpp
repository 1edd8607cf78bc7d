/*
 * Passes the caller's temporary path on to writeFileReplacing, so the caller decides which sibling
 * name is used.
 */
#include "librarystorage/revisions/DurableFile.h"

#include "base/storage/NativeFiles.h"

namespace quillo {

void replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes)
{
    writeFileReplacing(target, bytes, ReplaceOptions{.temporary = temporary});
}

} // namespace quillo
