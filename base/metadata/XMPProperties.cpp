/*
 * Gathers the known property definitions into one array and answers two lookups: a property by its
 * exact key, through a hash map, and a namespace by its prefix, through a linear scan. The results
 * point at constants with static storage, so callers own nothing and may keep them.
 */
#include "base/metadata/XMPProperties.h"

#include <unordered_map>

namespace quillo {
namespace {

// Both macros expand to an address, so plain and mapped entries land in one array, in list order.
constexpr const XMPFieldDefinition* definitions[] = {
#define QUILLO_XMP(constant, key, kind) &xmp_fields::constant,
#define QUILLO_XMP_MAPPED(constant, key, kind, ...) &xmp_fields::constant,
#include "base/metadata/XMPFieldList.inc"
#undef QUILLO_XMP
#undef QUILLO_XMP_MAPPED
};
// Adding or removing a list entry stops the build here until the count is adjusted.
static_assert(std::size(definitions) == 93);

} // namespace

const XMPNamespace xmpNamespaces[18] = {
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"exifEX", "http://cipa.jp/exif/1.0/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"Iptc4xmpExt", "http://iptc.org/std/Iptc4xmpExt/2008-02-29/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"plus", "http://ns.useplus.org/ldf/xmp/1.0/"},
    {"mediapro", "http://ns.iview-multimedia.com/mediapro/1.0/"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
};

std::span<const XMPFieldDefinition* const> allXMPFieldDefinitions() { return definitions; }

const XMPFieldDefinition* getXMPFieldDefinition(std::string_view key)
{
    // Built once, on first use, and never changed: safe from any thread.
    static const std::unordered_map<std::string_view, const XMPFieldDefinition*> byKey = [] {
        std::unordered_map<std::string_view, const XMPFieldDefinition*> map;
        // emplace keeps the first entry, so if two definitions shared a key the earlier one would
        // win.
        for (const XMPFieldDefinition* d : definitions)
            map.emplace(d->key, d);
        return map;
    }();
    const auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second;
}

std::string_view getXMPNamespaceURL(std::string_view prefix)
{
    for (const XMPNamespace& ns : xmpNamespaces)
        if (ns.name == prefix)
            return ns.url;
    // A prefix passed with its colon, such as "dc:", also ends here, since names are stored
    // without it.
    return {};
}

} // namespace quillo
