// Search expressions from their JSON form, resolved in a small library;
// what is read is written and read back to an equal expression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "librarybase/search/Expressions.h"
#include "librarybase/store/Library.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

// The nodes that the seed corpus names, with fixed IDs.
Library& sampleLibrary()
{
    // Built on the first call and kept behind a pointer that is never deleted, so every input in a
    // run resolves against the same nodes and no destructor runs at exit.
    static Library* library = [] {
        auto* made = new Library;
        EventNodeData event;
        event.caption = Text("Trip");
        RootNodeData root;
        // The event must exist before the root is handed over, since its place in root.events
        // comes from create(). The album and the keyword are created but not put into the root
        // here.
        root.events.add(made->create(std::move(event), NodeID::fromString("01HQ0000000000000000000001")));
        CollectionNodeData album;
        album.caption = Text("Album");
        made->create(std::move(album), NodeID::fromString("01HQ0000000000000000000002"));
        KeywordNodeData keyword;
        keyword.keyword = Text("Beach");
        made->create(std::move(keyword), NodeID::fromString("01HQ0000000000000000000003"));
        root.shoeBox = made->create(ShoeBoxNodeData{});
        made->initializeRootNode(std::move(root));
        return made;
    }();
    return *library;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(fuzz::asText(data, size), nullptr, false);
    if (json.is_discarded())
        return 0;
    Library& library = sampleLibrary();
    ExpressionRef expression;
    try {
        expression = Expression::fromJson(json, library);
    } catch (const std::runtime_error&) {
        return 0;
    }
    (void)expression->toString();
    // Outside the try on purpose of the check: an expression that was just accepted must be
    // readable from its own JSON, so a throw here ends the run.
    const ExpressionRef again = Expression::fromJson(expression->toJson(), library);
    // Equal expressions must also hash alike, which isEqual alone would not show.
    if (!again->isEqual(*expression) || again->toHash() != expression->toHash())
        std::abort();
    return 0;
}
