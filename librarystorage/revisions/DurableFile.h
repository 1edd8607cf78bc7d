#pragma once
// Replacing a file so that a crash at any moment leaves either the old or
// the new content under the target's name: the bytes go to a named
// temporary sibling, which is synced, renamed onto the target, and the
// folder is synced. Blocking: run on a worker thread.
#include <filesystem>
#include <string_view>

namespace quillo {

// A failure leaves the target as it was and removes the temporary.
void replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes);

} // namespace quillo
