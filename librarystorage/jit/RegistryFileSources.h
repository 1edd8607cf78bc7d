#pragma once
// The sources of the "quillo-file" handler in the server: the libraries the
// local library registry has loaded.
#include "librarystorage/jit/JITFileSources.h"

namespace quillo::registry {
class LocalLibraryRegistry;
}

namespace quillo::jit {

class RegistryFileSources final : public JITFileSources {
public:
    explicit RegistryFileSources(registry::LocalLibraryRegistry& registry) : m_registry(registry) {}

    std::optional<URL> lookupAvailableFile(const NodeID& fileID, const StrongChecksum& checksum) override;
    std::vector<FileHolder> holdersOf(const NodeID& fileID) override;

private:
    registry::LocalLibraryRegistry& m_registry;
};

} // namespace quillo::jit
