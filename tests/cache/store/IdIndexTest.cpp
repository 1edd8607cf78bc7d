/*
 * Compares the index of ids with a std::map that goes through the same changes, then checks that
 * the stores built around such ids still find them after a reopen. The main test runs one sequence
 * for several shapes of ids: bulk load, single inserts, new rows, removals and adding back, with a
 * full comparison after each stage. The store test writes in one event loop and reads in a second
 * one with new store objects, so the answers have to come from disk.
 */
#include "cache/store/IdIndex.h"

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cache/store/MetadataStore.h"
#include "cache/store/ThumbnailStore.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::id_index_test {
namespace {

// An id whose first eight bytes are "high" and last eight bytes are "low",
// both big-endian.
ULID idOf(std::uint64_t high, std::uint64_t low)
{
    ULID id;
    for (int i = 0; i < 8; ++i) {
        // For high 0x0102030405060708, data[0] becomes 0x01 and data[7] becomes 0x08, so the order
        // of the bytes is the numeric order of high, then low.
        id.data[7 - i] = static_cast<std::uint8_t>(high >> (8 * i));
        id.data[15 - i] = static_cast<std::uint8_t>(low >> (8 * i));
    }
    return id;
}

using Model = std::map<ULID, std::uint64_t>;

// The model must hold none of the ids in `absent`. The last check compares the whole list, so
// ids() has to return each id once and in the map's ascending order.
void expectSame(const IdIndex& index, const Model& model, const std::vector<ULID>& absent)
{
    ASSERT_EQ(index.size(), model.size());
    for (const auto& [id, row] : model) {
        auto found = index.find(id);
        ASSERT_TRUE(found.has_value()) << fmt::format("{}", id);
        EXPECT_EQ(*found, row) << fmt::format("{}", id);
    }
    for (const auto& id : absent) {
        EXPECT_FALSE(index.contains(id)) << fmt::format("{}", id);
    }
    std::vector<ULID> ids;
    for (const auto& [id, row] : model)
        ids.push_back(id);
    EXPECT_EQ(index.ids(), ids);
}

// Ids with the same leading bytes, ids of a ULID clock that go up, random
// ids; each case adds, changes and removes through the index and a map, and
// answers must agree after every step of the case.
TEST(IdIndex, AnswersLikeAMapThroughAddingChangingAndRemoving)
{
    struct Case {
        const char* name;
        std::size_t count;
        std::function<ULID(std::size_t)> id;
    };
    // The fixed seed gives the same ids in every run.
    std::mt19937_64 random(7);
    // Kept in a list because the steps below ask for the id of the same index several times and
    // need the same answer.
    std::vector<ULID> randomIds;
    for (int i = 0; i < 20'000; ++i)
        randomIds.push_back(idOf(random(), random()));
    // The clock case adds i / 3 above the low 16 bits of the high half, where a ULID's millisecond
    // time ends, so three ids share each millisecond. In the uneven case 64 ids share a high half
    // and have one low bit each: i = 70 gives high 8 and low 64.
    const Case cases[] = {
        {"one id", 1, [](std::size_t) { return idOf(5, 5); }},
        {"ids with the same high bytes", 20'000, [](std::size_t i) { return idOf(0x0123'4567'89ab'cdef, i * 977); }},
        {"ids differing in the first byte only", 200,
            [](std::size_t i) { return idOf(std::uint64_t(i + 1) << 56, 0); }},
        {"ids of a clock going up", 20'000,
            [](std::size_t i) { return idOf(0x0190'0000'0000'0000 + (i / 3 << 16), i); }},
        {"ids spread unevenly", 20'000, [](std::size_t i) { return idOf(7 + i / 64, std::uint64_t(1) << (i % 64)); }},
        {"random ids", randomIds.size(), [&](std::size_t i) { return randomIds[i]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdIndex index;
        Model model;
        // The last two come close to real ids without being one: low 1 is no multiple of 977, and
        // in the clock case low 3 belongs to the next millisecond.
        const std::vector<ULID> absent{
            idOf(0, 0), idOf(~0ull, ~0ull), idOf(0x0123'4567'89ab'cdef, 1), idOf(0x0190'0000'0000'0000, 3)};
        // Half of the ids loaded at once, the other half added one by one.
        std::vector<std::pair<ULID, std::uint64_t>> loaded;
        // Even positions are loaded at once and odd ones inserted later. Multiples of 3, used for
        // the new rows, fall into both groups.
        for (std::size_t i = 0; i < c.count; i += 2)
            loaded.emplace_back(c.id(i), i);
        for (const auto& [id, row] : loaded)
            model[id] = row;
        index.assign(loaded);
        expectSame(index, model, absent);
        for (std::size_t i = 1; i < c.count; i += 2) {
            index.insertOrAssign(c.id(i), i);
            model[c.id(i)] = i;
        }
        expectSame(index, model, absent);
        // New rows for some, in both parts.
        for (std::size_t i = 0; i < c.count; i += 3) {
            // With at most 20'000 ids, rows from 1'000'000 up cannot be mistaken for the first
            // ones, nor those from 2'000'000 up for these.
            index.insertOrAssign(c.id(i), 1'000'000 + i);
            model[c.id(i)] = 1'000'000 + i;
        }
        expectSame(index, model, absent);
        // Most removed, then some added back.
        std::vector<ULID> removed;
        for (std::size_t i = 0; i < c.count; ++i) {
            // Every fifth id stays, such as 4, 9 and 14. With the single id nothing stays, so that
            // case also covers an index that has become empty.
            if (i % 5 == 4)
                continue;
            EXPECT_TRUE(index.erase(c.id(i)));
            // The second removal has to report that the id is gone.
            EXPECT_FALSE(index.erase(c.id(i)));
            model.erase(c.id(i));
            removed.push_back(c.id(i));
        }
        expectSame(index, model, removed);
        for (std::size_t i = 0; i < c.count; i += 7) {
            // Mixes both paths: 7 was removed and comes back, while 14 was kept and gets a new
            // row.
            index.insertOrAssign(c.id(i), 2'000'000 + i);
            model[c.id(i)] = 2'000'000 + i;
        }
        expectSame(index, model, absent);
    }
}

TEST(IdIndex, AnIdLoadedTwiceKeepsItsLastRow)
{
    IdIndex index;
    // The first id comes with rows 4 and 9; the later one wins, and the id counts once in the
    // size.
    index.assign({{idOf(1, 1), 4}, {idOf(2, 2), 5}, {idOf(1, 1), 9}});
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.find(idOf(1, 1)), std::optional<std::uint64_t>(9));
    EXPECT_EQ(index.find(idOf(2, 2)), std::optional<std::uint64_t>(5));
}

// The stores find every id again after a reopen, also ids sharing their
// leading bytes, and forget removed ones.
TEST(IdIndex, StoresFindTheirIdsAfterReopening)
{
    TempDir dir;
    const int count = 6000;
    // The largest low half is 5999 * 104729 + 1, which fits into 32 bits, so all ids agree in
    // their first twelve bytes.
    auto idAt = [](int i) { return idOf(0x0190'0000'0000'0000, std::uint64_t(i) * 104729 + 1); };
    Metadata metadata;
    metadata.imageSize = Vector2i(30, 20);
    ExtendedMetadataFields fields;
    test::runInLoop([&] {
        MetadataStore metadataStore(dir.path() / "metadata");
        ThumbnailStore thumbnails(dir.path() / "thumbnails", 1000);
        for (int i = 0; i < count; ++i) {
            // Each item gets its own size, so a lookup that ends at the wrong row shows up as a
            // wrong value.
            metadata.fileSize = std::uint64_t(i) + 1;
            metadataStore.set(idAt(i), metadata, fields);
            thumbnails.setRawThumbnailData(idAt(i), "blob " + std::to_string(i));
        }
        // Takes out 1500 of the 6000 ids, which leaves the 4500 expected after the reopen.
        for (int i = 0; i < count; i += 4) {
            metadataStore.remove(idAt(i));
            thumbnails.remove(idAt(i));
        }
        // Both stores are shut down inside the loop, before the next block opens the same folders
        // again.
        metadataStore.shutdown();
        thumbnails.shutdown();
    });
    test::runInLoop([&] {
        MetadataStore metadataStore(dir.path() / "metadata");
        ThumbnailStore thumbnails(dir.path() / "thumbnails", 1000);
        EXPECT_EQ(metadataStore.itemCount(), std::uint64_t(count - count / 4));
        EXPECT_EQ(thumbnails.itemCount(), std::uint64_t(count - count / 4));
        for (int i = 0; i < count; ++i) {
            const bool kept = i % 4 != 0;
            ASSERT_EQ(metadataStore.contains(idAt(i)), kept) << i;
            ASSERT_EQ(thumbnails.hasThumbnailData(idAt(i)), kept) << i;
            if (kept) {
                EXPECT_EQ(metadataStore.get(idAt(i)).fileSize, std::uint64_t(i) + 1);
                EXPECT_EQ(thumbnails.getRawThumbnailData(idAt(i)), "blob " + std::to_string(i));
            }
        }
        // Low half 2 would need i * 104729 to be 1, so this id was not stored, though it shares
        // its leading bytes with those that were.
        EXPECT_FALSE(metadataStore.contains(idOf(0x0190'0000'0000'0000, 2)));
        metadataStore.shutdown();
        thumbnails.shutdown();
    });
}

} // namespace
} // namespace quillo::test::id_index_test
