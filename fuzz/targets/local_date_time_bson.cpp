// LocalDateTime from BSON: every element of a document read as one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <bson/bson.h>

#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/LocalDateTimeWire.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    bson_t document;
    // The document borrows the input bytes, so it needs no bson_destroy. A stored length that
    // differs from size is refused here.
    if (!bson_init_static(&document, data, size))
        return 0;
    bson_iter_t element;
    if (!bson_iter_init(&element, &document))
        return 0;
    // Iteration ends after the last element or at the first malformed one; the elements before it
    // have been checked by then.
    while (bson_iter_next(&element)) {
        LocalDateTime time;
        try {
            time = wire::Codec<LocalDateTime>::fromBSON(&element, wire::Place{"LocalDateTime", "time"});
        } catch (const std::runtime_error&) {
            continue;
        }
        bson_t written = BSON_INITIALIZER;
        wire::Codec<LocalDateTime>::appendBSON(&written, "time", time);
        bson_iter_t again;
        // This second read is outside the try, so a refusal of the codec's own output ends the
        // run, as a changed value does.
        if (!bson_iter_init_find(&again, &written, "time") ||
            wire::Codec<LocalDateTime>::fromBSON(&again, wire::Place{"LocalDateTime", "time"}) != time)
            std::abort();
        bson_destroy(&written);
    }
    return 0;
}
