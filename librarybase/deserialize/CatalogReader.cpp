#include "librarybase/deserialize/CatalogReader.h"

#include <vector>

#include "librarybase/serialize/sdlang/SDLangReader.h"

namespace quillo {

RuntimeNodeID deserializeNodeGraphFromSDLang(std::string_view text, std::string_view filename, Library& library,
                                             std::size_t topType, const NodeGraphReadOptions& options)
{
    std::vector<SerializedNode> records;
    deserializeNodesFromSDLang(text, filename, [&](const SerializedNode& record) { records.push_back(record); });
    return readNodeGraph(records, library, NodeGraphScope::local, topType, options);
}

} // namespace quillo
