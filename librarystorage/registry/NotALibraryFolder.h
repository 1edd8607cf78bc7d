#pragma once
// The failure of loading a folder that holds no catalog file: a folder of
// loose photos, say. Its message says what a library folder is; the caller
// that looked for libraries logs it once.
#include <filesystem>
#include <stdexcept>

namespace quillo::registry {

class NotALibraryFolder : public std::runtime_error {
public:
    explicit NotALibraryFolder(const std::filesystem::path& folder);
};

} // namespace quillo::registry
