#pragma once
// Catalog files back into a library: every node tag of the SDLang text is
// read (the text reader yields the task between tags), then the records are
// read as one local-scope graph, so a file with a bad record changes
// nothing. Returns the file's top node: the last record of the expected
// type (the root for the library file, the event or shoe-box folder of
// theirs), or the null handle when there is none.
#include <cstddef>
#include <string_view>
#include <vector>

#include "librarybase/deserialize/NodeGraphDeserializer.h"

namespace quillo {

// Throws SDLangSyntaxError for malformed text, std::runtime_error for bad
// records ("Unknown node type: ..." and the readers' messages).
RuntimeNodeID deserializeNodeGraphFromSDLang(std::string_view text, std::string_view filename, Library& library,
                                             std::size_t topType, const NodeGraphReadOptions& options = {});

// The records of a catalog text, parsed without yielding and with strings
// of their own, so a worker thread may run it. Throws as above for
// malformed text.
std::vector<SerializedNode> parseCatalogRecords(std::string_view text, std::string_view filename);

template <class T>
Node<T> deserializeNodeGraphFromSDLang(std::string_view text, std::string_view filename, Library& library,
                                       const NodeGraphReadOptions& options = {})
{
    return Node<T>(deserializeNodeGraphFromSDLang(text, filename, library, nodeTypeIndex<T>, options));
}

} // namespace quillo
