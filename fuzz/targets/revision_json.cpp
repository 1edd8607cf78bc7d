// Revision records in the peer API's JSON form: a full revision, an Info
// or a diff. Whatever one reader accepts is written, read and written
// again to the same text; a revision cut into the pieces of a streamed
// reply gives the same text too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "librarybase/revision/RevisionWire.h"
#include "support/FuzzSupport.h"
#include "support/RevisionPieces.h"

namespace {

template <class Read, class Write>
void check(std::string_view text, Read read, Write write)
{
    std::string first;
    try {
        first = write(read(text));
    } catch (const std::runtime_error&) {
        return;
    }
    if (write(read(first)) != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::string_view text = fuzz::asText(data, size);
    check(text, [](std::string_view t) { return revisionFromJson(t); }, [](const LibraryRevision& r) {
        std::string whole = revisionToJson(r);
        fuzz::checkRevisionPieces(r, RevisionWireForm::json, whole);
        return whole;
    });
    check(text, [](std::string_view t) { return revisionInfoFromJson(t); }, [](const RevisionInfo& i) { return revisionInfoToJson(i); });
    check(text, [](std::string_view t) { return revisionDiffFromJson(t); }, [](const RevisionDiff& d) { return revisionDiffToJson(d); });
    return 0;
}
