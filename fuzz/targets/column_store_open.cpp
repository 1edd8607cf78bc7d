// A column store folder whose files hold the input: sections separated by
// "\n@@\n" become "format.json", "journal", "0.cs", "1.cs" and so on. The
// store is opened in both migration modes, read, written, flushed,
// defragmented and closed; only plain failures may come out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/columnstore/ColumnStore.h"
#include "support/FuzzSupport.h"

namespace {

struct FuzzId {
    unsigned char bytes[16];
};

struct FuzzRow {
    FuzzId id;
    std::uint32_t number;
    std::string text;
    std::vector<FuzzId> ids;
};
// Describes the members at compile time, in this order; a new member must be added here too to be
// seen.
BOOST_DESCRIBE_STRUCT(FuzzRow, (), (id, number, text, ids))

std::vector<std::string_view> sections(std::string_view input)
{
    // The parts are views into the input and must not outlive it. "a\n@@\nb" gives "a" and "b"; an
    // empty input still gives one empty part, so "format.json" is always written.
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = input.find("\n@@\n");
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        input.remove_prefix(at + 4);
    }
}

void exercise(const std::filesystem::path& folder, quillo::ColumnStoreMigrationMode mode)
{
    using namespace quillo;
    ColumnStore<FuzzRow> store(folder, 16, FuzzId{}, mode);
    std::vector<std::uint64_t> rows;
    store.forEachUsedRow([&](std::uint64_t row) {
        rows.push_back(row);
        return rows.size() < 64 ? 0 : 1;
    });
    for (auto row : rows) {
        // Caught row by row, so one unreadable record does not keep the others from being read.
        try {
            (void)store.readRecord(row);
        } catch (const std::runtime_error&) {
        }
    }
    // A store with a larger fragment capacity is only read and closed, which skips all the writing
    // steps.
    if (store.fragmentCapacity() <= 4096) {
        FuzzRow row{};
        row.id.bytes[0] = 1;
        row.text = "fuzz";
        store.allocRecord(row);
        if (!rows.empty())
            store.deallocRow(rows.front());
        store.flush();
        (void)store.computeFragmentationScore();
        // Orders by the first byte alone, so ids that differ only in later bytes count as equal.
        store.defragment([](const FuzzId& a, const FuzzId& b) { return a.bytes[0] < b.bytes[0]; }, {});
        store.defragmentDynamic();
    }
    store.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto folder = fuzz::scratchFolder() / "column_store";
    const auto parts = sections(fuzz::asText(data, size));
    // The folder is rebuilt for each mode, since the first pass may have changed the files and the
    // second must start from the same input.
    for (auto mode : {ColumnStoreMigrationMode::autoConvert, ColumnStoreMigrationMode::purge}) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Part 0 is "format.json", part 1 "journal", part 2 "0.cs" and part 3 "1.cs"; files
            // without a part are not created.
            std::string name = i == 0 ? "format.json" : i == 1 ? "journal" : std::to_string(i - 2) + ".cs";
            fuzz::writeFile(folder / name, parts[i]);
        }
        fuzz::runInLoop([&] {
            // Catches std::exception, not just std::runtime_error, inside the loop's task, so a
            // rejected store in one mode still lets the other mode run.
            try {
                exercise(folder, mode);
            } catch (const std::exception&) {
            }
        });
    }
    std::filesystem::remove_all(folder);
    return 0;
}
