// The per-file metadata records (Metadata, ExtendedMetadataFields) from a
// BSON document, and written back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <bson/bson.h>

#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "support/FuzzSupport.h"

namespace {

// Record can't be deduced from the arguments, so callers name it; Read follows from the reader
// passed in.
template <class Record, class Read>
void readRecord(const bson_t* document, Read read)
{
    Record record;
    try {
        record = read(document);
    } catch (const std::runtime_error&) {
        return;
    }
    bson_t written = BSON_INITIALIZER;
    // Writing is outside the try: a record the reader accepted must also be writable, or the
    // exception ends the run.
    quillo::writeBSON(&written, record);
    bson_destroy(&written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    bson_t document;
    if (!bson_init_static(&document, data, size))
        return 0;
    // A refusal returns normally from readRecord, so the second reader gets the same document
    // whatever the first made of it.
    readRecord<Metadata>(&document, readMetadataBSON);
    readRecord<ExtendedMetadataFields>(&document, readExtendedMetadataBSON);
    return 0;
}
