/*
 * Builds the complete message in the constructor, the folder's path included, so a handler that
 * knows only std::runtime_error can still log the full explanation through what().
 */
#include "librarystorage/registry/NotALibraryFolder.h"

#include <fmt/format.h>

namespace quillo::registry {

NotALibraryFolder::NotALibraryFolder(const std::filesystem::path& folder)
    : std::runtime_error(fmt::format("The folder {} is not a library: a library folder holds its catalog file, "
                                     "\"Quillo Library File.quillonode\", beside its event folders and photos, and "
                                     "a folder of loose photos is not one",
                                     folder.string()))
{
}

} // namespace quillo::registry
