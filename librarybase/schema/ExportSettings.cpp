// The JSON text of export settings: a writer that fixes every byte and a
// strict reader, both driven by the record's described fields.
#include "librarybase/schema/ExportSettings.h"

#include <array>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include <boost/describe/enum_from_string.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/Assert.h"
#include "core/json/JsonNesting.h"

namespace quillo {

namespace {

using Members = boost::describe::describe_members<ExportSettings, boost::describe::mod_public>;
constexpr std::size_t memberCount = boost::mp11::mp_size<Members>::value;

// ---- writing ------------------------------------------------------------------

// The string escapes of the format: quote, backslash, tab, line feed and
// carriage return by name, other control bytes as \u00XX, and a slash only
// right after "<" (so that "</" never appears); every other byte unchanged.
void writeString(std::string& out, std::string_view text)
{
    out += '"';
    char previous = 0;
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '/':
            out += previous == '<' ? "\\/" : "/";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
        previous = c;
    }
    out += '"';
}

template <class E>
    requires std::is_enum_v<E>
void writeValue(std::string& out, E value)
{
    const char* name = boost::describe::enum_to_string(value, nullptr);
    QUILLO_ASSERT(name, "Export setting holds a value that is no enum member.");
    out += '"';
    out += name;
    out += '"';
}

void writeValue(std::string& out, bool value) { out += value ? "true" : "false"; }

template <class I>
    requires std::is_integral_v<I>
void writeValue(std::string& out, I value)
{
    fmt::format_to(std::back_inserter(out), "{}", value);
}

void writeValue(std::string& out, const GenVector<std::int32_t, 2>& value)
{
    fmt::format_to(std::back_inserter(out), "[{},{}]", value.x(), value.y());
}

void writeValue(std::string& out, const Text& value) { writeString(out, value.view()); }

// ---- reading ------------------------------------------------------------------

using Json = nlohmann::json;

[[noreturn]] void invalid(std::string_view field, std::string_view expectation)
{
    throw std::runtime_error(fmt::format("Invalid export settings: {} must be {}.", field, expectation));
}

// The JSON integer as I; anything else (floats included) is invalid.
template <class I>
I readInteger(const Json& json, std::string_view field)
{
    using Limits = std::numeric_limits<I>;
    const auto expectation = [&] { return fmt::format("an integer from {} to {}", Limits::min(), Limits::max()); };
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(Limits::max()))
            invalid(field, expectation());
        return static_cast<I>(value);
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (value < 0)
                invalid(field, expectation());
        } else {
            if (value < static_cast<std::int64_t>(Limits::min()) || value > static_cast<std::int64_t>(Limits::max()))
                invalid(field, expectation());
        }
        return static_cast<I>(value);
    }
    invalid(field, expectation());
}

template <class E>
    requires std::is_enum_v<E>
void readValue(const Json& json, E& value, std::string_view field)
{
    if (!json.is_string() || !boost::describe::enum_from_string(json.get_ref<const std::string&>().c_str(), value))
        invalid(field, "the name of a member");
}

void readValue(const Json& json, bool& value, std::string_view field)
{
    if (!json.is_boolean())
        invalid(field, "true or false");
    value = json.get<bool>();
}

template <class I>
    requires std::is_integral_v<I>
void readValue(const Json& json, I& value, std::string_view field)
{
    value = readInteger<I>(json, field);
}

// The elements fill x, then y; a missing element leaves its component 0.
void readValue(const Json& json, GenVector<std::int32_t, 2>& value, std::string_view field)
{
    if (!json.is_array() || json.size() > 2)
        invalid(field, "an array of at most two integers");
    value = {};
    for (std::size_t i = 0; i < json.size(); ++i)
        value[i] = readInteger<std::int32_t>(json[i], field);
}

void readValue(const Json& json, Text& value, std::string_view field)
{
    if (!json.is_string())
        invalid(field, "a string");
    value = Text(json.get_ref<const std::string&>());
}

} // namespace

std::string exportSettingsToJson(const ExportSettings& settings)
{
    std::string out;
    out.reserve(256 + settings.filenamePattern.size());
    out += '{';
    bool first = true;
    boost::mp11::mp_for_each<Members>([&](auto member) {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += member.name;
        out += "\":";
        writeValue(out, settings.*member.pointer);
    });
    out += '}';
    return out;
}

ExportSettings exportSettingsFromJson(std::string_view text)
{
    // A stream parse reads one value and leaves what follows it alone.
    Json json;
    try {
        checkJsonTextNesting(text);
        std::istringstream in{std::string(text)};
        in >> json;
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Invalid export settings JSON: {}", e.what()));
    }
    if (!json.is_object())
        throw std::runtime_error("Invalid export settings: the JSON text is no object.");

    ExportSettings settings;
    std::array<bool, memberCount> seen{};
    std::size_t position = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
        const auto found = json.find(member.name);
        if (found != json.end()) {
            readValue(*found, settings.*member.pointer, member.name);
            seen[position] = true;
        }
        ++position;
    });
    position = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
        if (!seen[position++])
            throw std::runtime_error(
                fmt::format("Missing non-optional field '{}' of type 'ExportSettings' (DefaultPolicy(T)).", member.name));
    });
    return settings;
}

std::string exportTargetModeToJson(ExportTargetMode mode)
{
    return std::to_string(static_cast<std::int32_t>(mode));
}

} // namespace quillo
