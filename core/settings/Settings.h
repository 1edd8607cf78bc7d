#pragma once
// The server's read-only configuration file: a JSON object of components,
// each an object of keys and values. Lines whose first non-blank characters
// are "//" are comments. Only a regular file of at most 1 MiB is read.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo {

class Settings {
public:
    // Reads the file at once; an unreadable, refused or malformed file is
    // logged and leaves the values read so far (none for an unreadable or
    // refused one). A file of nothing but comment lines and blanks holds no
    // settings.
    explicit Settings(std::string filename);

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Reads the file again; false when it could not be read or parsed.
    bool load();

    // The value of the key when it is a JSON string, else "defaultValue"
    // (logged when the key is there but not a string).
    std::string getString(std::string_view component, std::string_view key, std::string_view defaultValue) const;
    // The strings of the key when it is a JSON array (other entries are
    // logged and skipped); empty when the key is missing or not an array.
    std::vector<std::string> getStringList(std::string_view component, std::string_view key) const;

    const std::string& filename() const { return m_filename; }
    // Every key read, as (component, key), in name order.
    std::vector<std::pair<std::string, std::string>> keys() const;
    // Logs a warning for each key read that is not among "known" (pairs of component and key):
    // such a key has no effect, so a misspelt one is easy to miss. Past the first
    // unknownKeysNamed (in name order), one line counts the rest.
    void warnAboutUnknownKeys(const std::vector<std::pair<std::string_view, std::string_view>>& known) const;

    static constexpr std::size_t unknownKeysNamed = 10;

private:
    using Component = std::map<std::string, nlohmann::json, std::less<>>;

    std::string m_filename;
    std::map<std::string, Component, std::less<>> m_components;
};

} // namespace quillo
