// A file's ".history" companion: walked, replayed on opening, and every
// version in it rebuilt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/history/FileHistory.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    // The walk stands outside the try block below, so an exception from it ends the run as a
    // finding.
    const auto history = fuzz::asText(data, size);
    (void)walkHistory(
        history, [](std::uint64_t, const FileRevision&, std::string_view) { return true; },
        [](std::uint64_t, const FileDifference&, std::string_view) { return true; });

    const auto file = fuzz::scratchFolder() / "document.txt";
    // Appends to the whole file name, giving "document.txt.history" beside "document.txt", which
    // is itself not written here.
    fuzz::writeFile(file.string() + ".history", history);
    try {
        FileHistory opened(file, [](const FileHistory::ContentSink& sink) { sink(""); });
        // The upper bound is included: with a revisionCount of 2, revisions 0, 1 and 2 are
        // rebuilt.
        for (std::uint64_t n = 0; n <= opened.revisionCount(); ++n) {
            const std::string revision = opened.getRevision(n);
            if (revision.size() != opened.getRevisionSize(n))
                std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
