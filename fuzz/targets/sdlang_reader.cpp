// Fuzz entry point of the catalog text reader. Any input may fail to read,
// but never crash. What reads is written, read again and written again: the
// two texts must be the same, otherwise the writer and reader disagree.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/serialize/sdlang/SDLangWriter.h"

namespace {

using quillo::SerializedNode;

struct Catalog {
    std::optional<quillo::CatalogSummary> summary;
    std::vector<SerializedNode> records;
};

std::optional<Catalog> read(std::string_view text)
{
    // A factory per input, so that interned texts do not pile up over a run.
    quillo::StringFactory strings;
    quillo::AutoYielder yielder;
    Catalog catalog;
    try {
        catalog.summary = quillo::readCatalogSummary(text, "fuzz.sdl");
        quillo::deserializeNodesFromSDLang(
            text, "fuzz.sdl", [&](const SerializedNode& record) { catalog.records.push_back(record); }, yielder,
            strings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return catalog;
}

// Anonymous tags give empty names, and namespaced tags may give names that
// read as values ("x:on"): neither has a written form of its own.
bool isTagName(std::string_view name)
{
    return !name.empty() && name != "true" && name != "false" && name != "on" && name != "off" && name != "null";
}

bool hasWrittenForm(const Catalog& catalog)
{
    for (const SerializedNode& record : catalog.records) {
        if (!isTagName(record.type))
            return false;
        for (const auto& field : record.fields) {
            if (!isTagName(field.name))
                return false;
        }
    }
    return true;
}

std::string write(const Catalog& catalog)
{
    quillo::StringOutputSink sink;
    if (catalog.summary)
        quillo::serializeSummaryToSDLang(sink, *catalog.summary);
    for (const SerializedNode& record : catalog.records)
        quillo::serializeNodeToSDLang(sink, record);
    return sink.take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Catalog> first = read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first || !hasWrittenForm(*first))
        return 0;
    const std::string text = write(*first);
    const std::optional<Catalog> second = read(text);
    if (!second || write(*second) != text)
        __builtin_trap();
    return 0;
}
