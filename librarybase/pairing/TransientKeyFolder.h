#pragma once
// The key folder of a transient device: made fresh (never an existing one)
// below a base folder, readable by this user alone, and removed with its
// contents when the object goes.
#include <filesystem>
#include <system_error>

namespace quillo {

class TransientKeyFolder {
public:
    static constexpr const char* namePrefix = "bramo_transient_";

    // Throws when no fresh folder can be made below "base".
    explicit TransientKeyFolder(const std::filesystem::path& base);
    ~TransientKeyFolder();
    TransientKeyFolder(const TransientKeyFolder&) = delete;
    TransientKeyFolder& operator=(const TransientKeyFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Removes the folder now; later calls do nothing. Returns the failure.
    std::error_code remove();

private:
    std::filesystem::path m_path;
    bool m_removed = false;
};

} // namespace quillo
