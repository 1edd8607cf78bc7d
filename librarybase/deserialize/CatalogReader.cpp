#include "librarybase/deserialize/CatalogReader.h"

#include <vector>

#include "core/runtime/AutoYielder.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/serialize/sdlang/StringFactory.h"

namespace quillo {
namespace {

// The clock of a parse on a worker thread, where no task may yield.
class NoYields final : public AutoYielder::Environment {
public:
    MonoTime now() const override { return MonoTime{}; }
    void yield() const override {}
    void yieldUninterruptible() const override {}
};

constinit const NoYields g_noYields;

// Catalog records take a hundred and more bytes of text each; the record
// list is sized from the text's length at that rate, and grows past it for
// a text of smaller records.
constexpr std::size_t reservedTextBytesPerRecord = 128;

} // namespace

RuntimeNodeID deserializeNodeGraphFromSDLang(std::string_view text, std::string_view filename, Library& library,
                                             std::size_t topType, const NodeGraphReadOptions& options)
{
    std::vector<SerializedNode> records;
    deserializeNodesFromSDLang(text, filename, [&](const SerializedNode& record) { records.push_back(record); });
    return readNodeGraph(records, library, NodeGraphScope::local, topType, options);
}

std::vector<SerializedNode> parseCatalogRecords(std::string_view text, std::string_view filename)
{
    std::vector<SerializedNode> records;
    records.reserve(text.size() / reservedTextBytesPerRecord);
    StringFactory strings;
    AutoYielder never(g_noYields);
    deserializeNodesFromSDLang(
        text, filename, [&](const SerializedNode& record) { records.push_back(record); }, never, strings);
    return records;
}

} // namespace quillo
