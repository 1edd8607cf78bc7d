/*
 * Pins down the bytes of a metadata row, column by column. ownedRowBytes builds the expected bytes
 * from the described members of an entry, and cases() supplies entries with extreme, long and
 * binary values. One test compares them with the view made for writing, the other with the raw
 * rows read after the store was closed and opened again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/columnstore/ColumnStore.h"
#include "cache/store/MetadataEntry.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::metadata_row_encoding_test {
namespace {

using Store = ColumnStore<MetadataEntry>;
using Members
    = boost::describe::describe_members<MetadataEntry, boost::describe::mod_public | boost::describe::mod_inherited>;

// The row bytes as one owned string per column, the form the store has
// always written: a fixed field's object bytes, a variable field's contents.
std::vector<std::string> ownedRowBytes(const MetadataEntry& entry)
{
    std::vector<std::string> bytes;
    // Visits the inherited and public members in the order of their description, which has to be
    // the order of the store's columns, as the tests compare by position.
    boost::mp11::mp_for_each<Members>([&](auto member) {
        const auto& value = entry.*member.pointer;
        using T = std::remove_cvref_t<decltype(value)>;
        // The object bytes of a variable field would show how its type manages its contents, not
        // the contents themselves, so the traits supply those.
        if constexpr (columnstore::ColumnTraits<T>::variable)
            bytes.emplace_back(columnstore::ColumnTraits<T>::bytes(value));
        else
            bytes.emplace_back(reinterpret_cast<const char*>(&value), sizeof(T));
    });
    return bytes;
}

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 2;
    id.data[15] = n;
    return id;
}

struct Case {
    const char* name;
    MetadataEntry entry;
};

std::vector<Case> cases()
{
    std::vector<Case> result;
    auto add = [&](const char* name, auto fill) {
        MetadataEntry entry;
        // The number of cases so far plus one, so the ids end in 1, 2, 3 and so on and no two rows
        // share one.
        entry.id = idOf(static_cast<std::uint8_t>(result.size() + 1));
        fill(entry);
        result.push_back({name, entry});
    };
    add("empty", [](MetadataEntry&) {});
    // Negative numbers, the largest 64-bit size and a fraction without an exact float form: any
    // conversion on the way would change their bytes.
    add("fixed fields", [](MetadataEntry& e) {
        e.imageSize = Vector2i(6000, 4000);
        e.captureTime = -1;
        e.timeZone = -210;
        e.orientation = 8;
        e.fileSize = ~std::uint64_t(0);
        e.representativeColor = WeightedColor(1, 2, 3, 4);
        e.exposureTime = 1.0f / 8000;
        e.duration = {50'000'000, 25};
        e.keyColors.rightKeyColors[6] = WeightedColor(9, 8, 7, 6);
        e.weakChecksum[15] = 0xff;
    });
    add("long texts", [](MetadataEntry& e) {
        // 70'000 bytes are more than a 16-bit length can express, which ends at 65'535.
        e.keywords = std::string(70'000, 'k');
        e.userFields = std::string(17, 'u');
        e.lensModel = std::string(16, 'l');
        e.ingredients.assign(300, MetadataBytes16{7});
    });
    add("non-ASCII", [](MetadataEntry& e) {
        e.label = "Z\xC3\xBCrich \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC";
        e.make = "\xF0\x9F\x93\xB7";
    });
    add("binary", [](MetadataEntry& e) {
        // The explicit length keeps the zero bytes; built from the literal alone, the string would
        // end after "a". A model of one zero byte likewise has to stay different from an empty
        // one.
        e.keywords = std::string("a\0\0b\xff\x80", 6);
        e.model = std::string(1, '\0');
        e.renditionClass = std::string("\xfe\xff\x00", 3);
    });
    return result;
}

TEST(MetadataRowEncoding, ViewHasTheOwnedBytesOfEveryColumn)
{
    for (const auto& c : cases()) {
        const auto view = Store::rowView(c.entry);
        const auto owned = ownedRowBytes(c.entry);
        // Has to stop the test on a mismatch, since the loop below indexes the view by the owned
        // columns.
        ASSERT_EQ(view.size(), owned.size()) << c.name;
        for (std::size_t i = 0; i < owned.size(); ++i)
            EXPECT_EQ(std::string(view[i]), owned[i]) << c.name << " column " << i;
    }
}

TEST(MetadataRowEncoding, StoredRowsReadBackByteForByte)
{
    TempDir dir;
    // Built once and used in both runs, since the second one compares the stored rows with the
    // same entries.
    const auto table = cases();
    std::vector<std::uint64_t> rows;
    runOnVirtualTime([&] {
        Store store(dir.path() / "rows", 4, ULID{});
        // Rewrites go over a different record of the same row.
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Each row first holds the next case, and the last one wraps around to the first. The
            // row for "fixed fields" thus starts with the long texts, and the rewrite must leave
            // nothing of their 70'000 bytes.
            const auto& other = table[(i + 1) % table.size()].entry;
            MetadataEntry first = other;
            // The first record already carries the row's final id, so the rewrite changes the
            // other columns under the same id.
            first.id = table[i].entry.id;
            rows.push_back(store.allocRecord(first));
            store.writeRecord(rows.back(), table[i].entry);
        }
        store.close();
    });
    runOnVirtualTime([&] {
        Store store(dir.path() / "rows", 4, ULID{});
        {
            // The raw reads happen with the engine's mutex held, and the inner scope releases it
            // before the store is closed.
            std::lock_guard lock(store.engine().mutex());
            for (std::size_t i = 0; i < table.size(); ++i)
                EXPECT_EQ(store.engine().rawReadRow(rows[i]), ownedRowBytes(table[i].entry)) << table[i].name;
        }
        store.close();
    });
}

} // namespace
} // namespace quillo::test::metadata_row_encoding_test
