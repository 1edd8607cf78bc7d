#pragma once
// The XMP properties this system knows (93) with their kinds and native
// fields, and the namespace prefixes (18) that the writer declares.
#include <span>
#include <string_view>

#include "base/metadata/XMPFieldDefinition.h"

namespace quillo {

namespace xmp_fields {
namespace detail {
#define QUILLO_XMP(constant, key, kind)
#define QUILLO_XMP_MAPPED(constant, key, kind, ...)                                                                    \
    inline constexpr MetadataField constant##Native[] = {QUILLO_XMP_NATIVE(__VA_ARGS__)};
#define QUILLO_XMP_NATIVE_1(a) metadata_fields::a
#define QUILLO_XMP_NATIVE_2(a, b) metadata_fields::a, metadata_fields::b
#define QUILLO_XMP_NATIVE_3(a, b, c) metadata_fields::a, metadata_fields::b, metadata_fields::c
#define QUILLO_XMP_PICK(_1, _2, _3, name, ...) name
#define QUILLO_XMP_NATIVE(...)                                                                                         \
    QUILLO_XMP_PICK(__VA_ARGS__, QUILLO_XMP_NATIVE_3, QUILLO_XMP_NATIVE_2, QUILLO_XMP_NATIVE_1, unused)(__VA_ARGS__)
#include "base/metadata/XMPFieldList.inc"
#undef QUILLO_XMP
#undef QUILLO_XMP_MAPPED
} // namespace detail

#define QUILLO_XMP(constant, key, kind) inline constexpr XMPFieldDefinition constant{key, XMPValueTypes::kind, {}};
#define QUILLO_XMP_MAPPED(constant, key, kind, ...)                                                                    \
    inline constexpr XMPFieldDefinition constant{key, XMPValueTypes::kind, detail::constant##Native};
#include "base/metadata/XMPFieldList.inc"
#undef QUILLO_XMP
#undef QUILLO_XMP_MAPPED
} // namespace xmp_fields

// Every definition, in table order.
std::span<const XMPFieldDefinition* const> allXMPFieldDefinitions();

// The definition whose key is exactly `key` (case and prefix as written), or null.
const XMPFieldDefinition* getXMPFieldDefinition(std::string_view key);

struct XMPNamespace {
    std::string_view name; // the prefix without colon
    std::string_view url;
};

extern const XMPNamespace xmpNamespaces[18];

// The namespace name of a prefix; empty for prefixes not in the list.
std::string_view getXMPNamespaceURL(std::string_view prefix);

inline constexpr std::string_view rdfNamespaceURL = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

} // namespace quillo
