// Revision records in the peer API's BSON form: a full revision, an Info
// or a diff. Whatever one reader accepts is written, read and written
// again to the same bytes; a revision cut into the pieces of a streamed
// reply gives the same bytes too. Read as it arrives, in pieces of a few
// sizes, a revision gives the whole reader's result or none, never another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <optional>
#include <stdexcept>
#include <vector>

#include "librarybase/revision/RevisionBsonArrival.h"
#include "librarybase/revision/RevisionWire.h"
#include "support/FuzzSupport.h"
#include "support/RevisionPieces.h"

namespace {

template <class Read, class Write>
void check(std::span<const std::uint8_t> bytes, Read read, Write write)
{
    std::vector<std::uint8_t> first;
    try {
        first = write(read(bytes));
    } catch (const std::runtime_error&) {
        return;
    }
    if (write(read(first)) != first)
        std::abort();
}

void checkArrival(const std::vector<std::uint8_t>& bytes)
{
    using namespace quillo;
    std::optional<LibraryRevision> whole;
    try {
        whole = revisionFromBson(bytes);
    } catch (const std::runtime_error&) {
    }
    for (const std::size_t cut : {std::size_t{1}, std::size_t{61}, bytes.size()}) {
        RevisionBsonArrival arrival(/*batchBytes=*/200, /*onWorkers=*/false);
        for (std::size_t end = cut; end < bytes.size(); end += cut)
            arrival.arrived(std::span(bytes).first(end));
        const std::optional<LibraryRevision> quick = arrival.finish(bytes);
        if (quick && (!whole || *quick != *whole))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    // libbson reads the length field in place: keep the input aligned.
    const std::vector<std::uint8_t> bytes(data, data + size);
    check(bytes, revisionFromBson, [](const LibraryRevision& r) {
        std::vector<std::uint8_t> whole = revisionToBson(r);
        fuzz::checkRevisionPieces(r, RevisionWireForm::bson, {reinterpret_cast<const char*>(whole.data()), whole.size()});
        return whole;
    });
    checkArrival(bytes);
    check(bytes, revisionInfoFromBson, [](const RevisionInfo& i) { return revisionInfoToBson(i); });
    check(bytes, revisionDiffFromBson, [](const RevisionDiff& d) { return revisionDiffToBson(d); });
    return 0;
}
