// A revision chain from a peer: a full revision and a diff in the peer
// API's JSON form, joined by a NUL byte. The diff is patched onto the
// revision and combined with itself as the next link; both may refuse.
// Count runs read are never negative, and the chain's processor time stays
// proportional to the input (a quadratic path shows as a time-out only on
// inputs too large to reach, so the harness measures it itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/revision/RevisionWire.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

#if defined(__SANITIZE_ADDRESS__)
constexpr double sanitizerSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double sanitizerSlowdown = 4;
#else
constexpr double sanitizerSlowdown = 1;
#endif
#else
constexpr double sanitizerSlowdown = 1;
#endif

double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class T>
bool countsNegative(const ChangeList<T>& changes)
{
    for (const Change<T>& change : changes)
        if (change.length() < 0)
            return true;
    return false;
}

bool anyCountNegative(const RevisionDiff& diff)
{
    for (const ChangedNode& node : diff.nodes) {
        if (node.kind() != ChangedNode::Kind::modified)
            continue;
        for (const NodeDiffField& field : node.modified().fields) {
            const bool negative = std::visit(
                [](const auto& payload) {
                    using P = std::decay_t<decltype(payload)>;
                    if constexpr (std::is_same_v<P, std::monostate> || std::is_same_v<P, SerializedValue>)
                        return false;
                    else
                        return countsNegative(payload);
                },
                field.value.payload());
            if (negative)
                return true;
        }
    }
    return false;
}

void runChain(const LibraryRevision& base, RevisionDiff diff)
{
    diff.baseRevision = base.info.hash;
    try {
        (void)patchRevision(base, diff);
    } catch (const std::runtime_error&) {
    }
    RevisionDiff next = diff;
    next.baseRevision = diff.info.hash;
    try {
        (void)combineDiffs(diff, next);
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    const std::string_view input = fuzz::asText(data, size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    const double start = processorSeconds();
    std::optional<LibraryRevision> base;
    std::optional<RevisionDiff> diff;
    try {
        base = revisionFromJson(input.substr(0, split));
        diff = revisionDiffFromJson(input.substr(split + 1));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (anyCountNegative(*diff))
        std::abort();
    fuzz::runInLoop([&] { runChain(*base, *diff); });
    // Generous: one second and one more per megabyte, four times that under
    // the sanitizers. The linear chain takes a fifth of it.
    const double budget = sanitizerSlowdown * (1.0 + static_cast<double>(size) / 1e6);
    if (processorSeconds() - start > budget)
        std::abort();
    return 0;
}
