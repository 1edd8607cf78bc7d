#pragma once
// The first tag of a catalog file, "meta:summary": what the file holds and
// which library it belongs to.
#include <optional>
#include <string>

#include "librarybase/node/NodeID.h"

namespace quillo {

struct CatalogSummary {
    // The top node's type: "root", "event" or "shoeBoxFolder".
    std::string type;
    NodeID id;
    // The library's root node; the same as id in the library file.
    NodeID library;
    std::string libraryCaption;
    std::string libraryURL;
    std::string url;
    // The root's name, in the library file only.
    std::optional<std::string> name;
    // The event's caption, in event files only.
    std::optional<std::string> caption;

    friend bool operator==(const CatalogSummary&, const CatalogSummary&) = default;
};

} // namespace quillo
