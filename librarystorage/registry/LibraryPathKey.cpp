#include "librarystorage/registry/LibraryPathKey.h"

namespace quillo::registry {

std::string libraryPathKey(const std::filesystem::path& path)
{
    std::string key = path.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

} // namespace quillo::registry
