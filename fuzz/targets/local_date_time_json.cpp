// LocalDateTime from JSON, and its conversions to zoned and calendar time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "librarybase/node/LocalDateTime.h"
#include "support/FuzzSupport.h"

namespace {

void exerciseLocalDateTime(const quillo::LocalDateTime& time)
{
    using namespace quillo;
    // Neither this function nor its caller catches what this line throws, so text from toJson that
    // fromJson refuses also ends the run.
    if (LocalDateTime::fromJson(time.toJson()) != time)
        std::abort();
    // Either conversion may refuse a time; when the first throws, the second is skipped for that
    // value.
    try {
        (void)time.toZonedTime();
        (void)time.toDateTime();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(fuzz::asText(data, size), nullptr, false);
    if (json.is_discarded())
        return 0;
    LocalDateTime time;
    try {
        time = LocalDateTime::fromJson(json);
    } catch (const std::runtime_error&) {
        return 0;
    }
    exerciseLocalDateTime(time);
    return 0;
}
