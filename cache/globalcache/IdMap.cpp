/*
 * Turns the list of known files into JSON text and back. Reading is all or nothing: the first item
 * that breaks a rule throws, and no partial list is returned. Writing keeps the order of the given
 * list, which carries the access order.
 */
#include "cache/globalcache/IdMap.h"

#include <nlohmann/json.hpp>

#include "base/storage/NativeFiles.h"
#include "base/url/URL.h"
#include "core/json/JsonNesting.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

// Returns a reference into the JSON object, so the object must outlive its use; readIdMap copies
// the text at once.
const std::string& requiredString(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw std::runtime_error(std::string("Missing key '") + key + "' in global cache map");
    if (!found->is_string())
        throw std::runtime_error(std::string("Key '") + key + "' of global cache map is not a string");
    return found->get_ref<const std::string&>();
}

} // namespace

std::vector<IdMapItem> readIdMap(const std::filesystem::path& file)
{
    std::string text = readFileUTF8(file);
    // Runs before the parser so that nesting is checked on the raw text.
    checkJsonTextNesting(text);
    nlohmann::json document = nlohmann::json::parse(text);
    if (!document.is_object() || !document.contains("items") || !document["items"].is_array())
        throw std::runtime_error("Global cache map has no 'items' array");
    std::vector<IdMapItem> items;
    for (const auto& item : document["items"]) {
        if (!item.is_object())
            throw std::runtime_error("Global cache map item is not an object");
        IdMapItem read;
        read.url = requiredString(item, "url");
        // The parsed URL is discarded; the item keeps the text exactly as it was written.
        URL::parse(read.url); // throws for text that is no URL
        read.nodeID = ULID::fromString(requiredString(item, "nodeID"));
        read.caption = requiredString(item, "caption");
        items.push_back(std::move(read));
    }
    return items;
}

std::string formatIdMap(const std::vector<IdMapItem>& items)
{
    // ordered_json keeps keys in the order of insertion, whereas the plain json type would sort
    // them.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json object;
        // dump() throws on invalid UTF-8 by default, so one bad file name or caption would
        // otherwise stop the whole map from being written.
        object["url"] = toValidUtf8(item.url);
        object["nodeID"] = item.nodeID.toString();
        object["caption"] = toValidUtf8(item.caption);
        array.push_back(std::move(object));
    }
    nlohmann::ordered_json document;
    document["items"] = std::move(array);
    return document.dump();
}

void writeIdMap(const std::filesystem::path& file, const std::vector<IdMapItem>& items)
{
    writeFileReplacing(file, formatIdMap(items));
}

} // namespace quillo
