#pragma once
// The catalog text reader: SDLang node tags back to node records, one record
// at a time, handed over as soon as its tag is complete.
#include <functional>
#include <optional>
#include <string_view>

#include "core/runtime/AutoYielder.h"
#include "librarybase/serialize/SerializedNode.h"
#include "librarybase/serialize/sdlang/CatalogSummary.h"
#include "librarybase/serialize/sdlang/StringFactory.h"

namespace quillo {

using SDLangNodeCallback = std::function<void(const SerializedNode& record)>;

// Parses the text and calls nodeCallback once per node tag, in file order;
// tags of the namespace "meta" are skipped. Type names, field names and texts
// are interned in the calling thread's string factory. The yielder's
// checkpoint runs after every field and every node tag. Throws
// SDLangSyntaxError (file name, line and column) for malformed text and
// values of the wrong kind, std::runtime_error with the fixed messages for
// field tags that name no value; records handed over before stay handed over.
void deserializeNodesFromSDLang(std::string_view input, std::string_view filename,
                                const SDLangNodeCallback& nodeCallback);
void deserializeNodesFromSDLang(std::string_view input, std::string_view filename,
                                const SDLangNodeCallback& nodeCallback, AutoYielder& yielder, StringFactory& strings);

// The summary of a catalog file: its first tag when that is "meta:summary",
// otherwise nothing. Throws SDLangSyntaxError for malformed text or a summary
// attribute that is no string, and for a missing summary attribute.
std::optional<CatalogSummary> readCatalogSummary(std::string_view input, std::string_view filename);

} // namespace quillo
