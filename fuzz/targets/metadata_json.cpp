// The per-file metadata records (Metadata, ExtendedMetadataFields) from
// JSON, read through both JSON value types and written back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "support/FuzzSupport.h"

namespace {

template <class Record, class Json>
void readRecord(const Json& json)
{
    Record record;
    try {
        // Argument-dependent lookup picks the overload from the record's namespace. The JSON
        // library's own exceptions don't derive from std::runtime_error, so one leaving this call
        // is not caught here.
        from_json(json, record);
    } catch (const std::runtime_error&) {
        return;
    }
    // The output type is the same for both input types.
    nlohmann::ordered_json written;
    to_json(written, record);
    (void)written.dump();
}

template <class Json>
void readBoth(std::string_view text)
{
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        return;
    readRecord<quillo::Metadata>(json);
    readRecord<quillo::ExtendedMetadataFields>(json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quillo::fuzz::quietLogs();
    const auto text = quillo::fuzz::asText(data, size);
    // This type sorts object members by key and the ordered one keeps input order: {"b":1,"a":2}
    // is iterated as a, b here and as b, a below.
    readBoth<nlohmann::json>(text);
    readBoth<nlohmann::ordered_json>(text);
    return 0;
}
