// A revision file ("BS02" full revision or "BD02" diff) as a store reads it
// from its folder; what is read is written, read and written again to the
// same bytes, and the info-only read of the same input never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

#include "librarystorage/revisions/RevisionFile.h"
#include "support/FuzzSupport.h"

namespace {

std::string written(const quillo::RevisionFileContent& content)
{
    return std::visit([](const auto& record) { return quillo::serializeRevisionFile(record); }, content);
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::span<const std::uint8_t> input(data, size);
    (void)isLegacyRevisionData(input);
    try {
        (void)readRevisionFile(input, true);
    } catch (const std::exception&) {
    }
    RevisionFileContent content;
    try {
        content = readRevisionFile(input, false);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string first = written(content);
    if (written(readRevisionFile(bytesOf(first), false)) != first)
        std::abort();
    return 0;
}
