/*
 * Claims a fresh folder by letting mkdir both test and take the name in one step, and deletes it
 * once, by an explicit remove() or else from the destructor.
 */
#include "librarybase/pairing/TransientKeyFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace quillo {

TransientKeyFolder::TransientKeyFolder(const std::filesystem::path& base)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path folder = base / fmt::format("{}{:08x}", namePrefix, std::uint32_t(random()));
        if (::mkdir(folder.c_str(), 0700) == 0) {
            m_path = std::move(folder);
            return;
        }
        // Only a taken name earns another of the 16 tries; other failures are thrown at once.
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "Failed to create " + folder.string());
    }
    throw std::runtime_error("Failed to create a transient key folder");
}

TransientKeyFolder::~TransientKeyFolder() { remove(); }

std::error_code TransientKeyFolder::remove()
{
    std::error_code error;
    if (m_removed)
        return error;
    // Set before deleting, so after a failure the destructor does not try again.
    m_removed = true;
    std::filesystem::remove_all(m_path, error);
    return error;
}

} // namespace quillo
