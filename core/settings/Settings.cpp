/*
 * Turns the settings file into a two-level map, section then key, and answers lookups from it.
 * Loading fetches the text, empties its comment lines, parses it and copies the sections into
 * m_components one at a time, so a section that is not an object costs only itself and those after
 * it. Read and parse failures are logged and told by load()'s result rather than thrown. Lookups
 * hand out copies and fall back to the default, or to an empty list, when a value is missing or of
 * the wrong type.
 */
#include "core/settings/Settings.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/settings/SettingsFile.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.core.settings");

constexpr std::string_view whiteSpace = " \t\r\n\v\f";

// The keys of the top-level object, in the order of the text.
struct SectionOrder : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::string> names;
    // Objects and arrays open at the moment; 1 means directly inside the outermost one.
    std::size_t depth = 0;

    // A handler that returns true lets the parse go on; the values themselves are of no interest
    // here.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool key(string_t& name) override
    {
        // For {"a":{"b":1},"c":{}} the depth is 1 at "a" and "c" and 2 at "b", so names becomes a,
        // c. A key given twice is recorded twice.
        if (depth == 1)
            names.push_back(name);
        return true;
    }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The parser quotes what it read last, which may be most of the file.
constexpr std::size_t maxQuotedBytes = 300;

} // namespace

// The result of load() is dropped on purpose: after a failed read the object still works and
// lookups give their defaults.
Settings::Settings(std::string filename) : m_filename(std::move(filename)) { load(); }

bool Settings::load()
{
    std::optional<std::string> text;
    try {
        // SettingsFileRefused is a std::runtime_error, so its handler must stay ahead of the
        // general one. Its text continues a sentence that begins with the file name, hence the
        // different message.
        text = readSettingsFile(m_filename);
    } catch (const SettingsFileRefused& refused) {
        logger.error("Settings file '{}' {}; it is not read and the default settings hold", m_filename, refused.what());
        return false;
    } catch (const std::exception& e) {
        logger.error("Settings: failed to load file '{}': {}; the default settings hold", m_filename, e.what());
        return false;
    }
    // No settings file is the normal case: the defaults hold.
    if (!text) {
        logger.info("Settings file '{}' does not exist; the default settings hold", m_filename);
        return false;
    }

    const std::string json = settingsJsonText(*text);
    // Tested before parsing because the JSON parser rejects blank text. A file of comment lines
    // alone arrives here as bare line ends and counts as a successful load.
    if (json.find_first_not_of(whiteSpace) == std::string::npos) {
        logger.info("Settings file '{}' holds no settings; the default settings hold", m_filename);
        return true;
    }
    // Sections stored so far; the handler below picks its message by it.
    std::size_t componentsRead = 0;
    try {
        checkJsonTextNesting(json);
        // Objects parse into sorted maps (an insertion-ordered one searches
        // its keys for every key added); the sections' order in the file is
        // noted on the way.
        const auto root = nlohmann::json::parse(json);
        SectionOrder sections;
        // The result needs no check: the same text has just been parsed without an exception.
        nlohmann::json::sax_parse(json, &sections);
        const std::vector<std::string>& order = sections.names;
        // Needed before the loop: for a root such as [1, 2] no names are recorded, so the loop
        // would do nothing and the load would pass as a success.
        if (!root.is_object())
            throw std::runtime_error("The settings are not a JSON object");
        // The views point into "order", which must stay unchanged while this set is in use.
        std::set<std::string_view> seen;
        for (const std::string& componentName : order) {
            // With {"a":{"x":1},"a":{"y":2}} the names are a, a, while root holds only {"y":2};
            // the second turn is skipped so that the section is stored and counted once.
            if (!seen.insert(componentName).second)
                continue; // a later duplicate's value is the one parsed
            const nlohmann::json& component = root.at(componentName);
            // Tested before m_components is touched, so a rejected section leaves no empty entry.
            // For {"a":{},"b":3,"c":{}} section a is kept, b throws and c is not reached.
            if (!component.is_object())
                throw std::runtime_error("The component '" + componentName + "' is not a JSON object");
            auto& values = m_components[componentName];
            for (const auto& [key, value] : component.items())
                values.insert_or_assign(key, value);
            ++componentsRead;
        }
    } catch (const std::exception& e) {
        // Zero means that the text did not parse or that the first section was already bad. A
        // syntax error anywhere in the file ends here, since the whole text is parsed before the
        // first section is stored.
        if (componentsRead == 0)
            logger.error("Failed to parse settings file '{}': {}; the default settings hold", m_filename,
                         utf8Excerpt(e.what(), maxQuotedBytes));
        else
            logger.error("Failed to parse settings file '{}': {}; the sections before it are kept and the default "
                         "settings hold for the rest",
                m_filename, utf8Excerpt(e.what(), maxQuotedBytes));
        return false;
    }
    logger.info("Settings read from '{}'", m_filename);
    return true;
}

// Both maps are sorted, which gives the order by section and then by key. A section without keys
// adds nothing.
std::vector<std::pair<std::string, std::string>> Settings::keys() const
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [component, values] : m_components)
        for (const auto& [key, value] : values)
            result.emplace_back(component, key);
    return result;
}

void Settings::warnAboutUnknownKeys(const std::vector<std::pair<std::string_view, std::string_view>>& known) const
{
    std::size_t unknown = 0;
    for (const auto& entry : keys()) {
        const std::string& component = entry.first;
        const std::string& key = entry.second;
        // Section and key must both match, byte for byte; a known key placed in the wrong section
        // counts as unknown.
        const bool isKnown = std::any_of(known.begin(), known.end(),
            [&](const auto& knownKey) { return knownKey.first == component && knownKey.second == key; });
        if (isKnown)
            continue;
        // A pasted data file must not flood the log.
        if (++unknown <= unknownKeysNamed)
            logger.warn("Settings file '{}': the key '{}' of section '{}' is not a setting of this server and is "
                        "ignored",
                m_filename, key, component);
    }
    if (unknown > unknownKeysNamed) {
        // With 13 unknown keys ten are named and this is 3; with 11 it is 1, and the line takes
        // its singular wording.
        const std::size_t more = unknown - unknownKeysNamed;
        logger.warn("Settings file '{}': {} more {} not {} of this server and {} ignored", m_filename, more,
                    more == 1 ? "key is" : "keys are", more == 1 ? "a setting" : "settings", more == 1 ? "is" : "are");
    }
}

std::string Settings::getString(std::string_view component, std::string_view key, std::string_view defaultValue) const
{
    // The maps compare with std::less<>, so the view is looked up without building a std::string,
    // and find() adds no entry for a missing section.
    const auto componentIt = m_components.find(component);
    if (componentIt == m_components.end())
        return std::string(defaultValue);
    const auto valueIt = componentIt->second.find(key);
    if (valueIt == componentIt->second.end())
        return std::string(defaultValue);
    // No conversion is made: a port written as 8080 without quotes gives the default, while an
    // empty string in the file is returned as it is.
    if (!valueIt->second.is_string()) {
        logger.warn("Settings: '{}' in '{}' is not a string; it is ignored and the default holds", key, component);
        return std::string(defaultValue);
    }
    return valueIt->second.get<std::string>();
}

std::vector<std::string> Settings::getStringList(std::string_view component, std::string_view key) const
{
    std::vector<std::string> values;
    const auto componentIt = m_components.find(component);
    if (componentIt == m_components.end())
        return values;
    const auto valueIt = componentIt->second.find(key);
    if (valueIt == componentIt->second.end())
        return values;
    // A lone string is not taken as a list of one; it is logged and the result stays empty.
    if (!valueIt->second.is_array()) {
        logger.warn("Settings: '{}' in '{}' is not a list of strings; it is ignored", key, component);
        return values;
    }
    // Order and duplicates are kept: ["a", 1, "b", "a"] gives a, b, a and one warning.
    for (const auto& item : valueIt->second)
        if (item.is_string())
            values.push_back(item.get<std::string>());
        else
            logger.warn("Settings: an entry of '{}' in '{}' is not a string; it is ignored", key, component);
    return values;
}

} // namespace quillo
