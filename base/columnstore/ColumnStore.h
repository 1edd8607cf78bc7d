/*
 * Puts a typed face on columnstore::Engine, which stores rows as plain bytes. The described fields
 * of the row record give the column numbers, types and layout at compile time; the layout goes to
 * the engine once, in the constructor. Single values travel through Column handles, whole records
 * through rowView and readRecord, and ids are turned into 16 raw bytes on the way in and back on
 * the way out. Engine calls whose names begin with "raw" are made with the engine's mutex held:
 * get, set, readRange and the record methods take it here, while rawGet and rawSet leave that to
 * their caller.
 */
#pragma once
// A table of rows kept on disk: one column per field of the row record
// (described with BOOST_DESCRIBE_STRUCT, fields of described bases first),
// field 0 being a 16-byte id whose empty value marks a free row. All access
// goes through one task mutex.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/columnstore/ColumnStoreEngine.h"
#include "base/columnstore/ColumnStoreLog.h"
#include "base/columnstore/ColumnTraits.h"

namespace quillo {

template <class Row>
class ColumnStore {
    // A row record may take fields from described bases; theirs come first.
    using Members =
        boost::describe::describe_members<Row, boost::describe::mod_public | boost::describe::mod_inherited>;
    // Field N of the record is column N of the engine, in layout(), rowView() and the handles
    // alike. Reordering fields or adding one to a base therefore renumbers the columns.
    static constexpr std::size_t fieldCount = boost::mp11::mp_size<Members>::value;

    template <std::size_t N>
    using Member = boost::mp11::mp_at_c<Members, N>;

    template <class M>
    struct MemberType;
    // Takes the field type out of a pointer to member. Users strip const first, because the
    // described pointers are constants and would not match this specialization.
    template <class T, class Owner>
    struct MemberType<T Owner::*> {
        using type = T;
    };

public:
    template <std::size_t N>
    using ValueType = typename MemberType<std::remove_cv_t<decltype(Member<N>::pointer)>>::type;
    using Id = ValueType<0>;
    // toBytes and fromBytes copy ids with memcpy, which needs exactly this size and a trivially
    // copyable type.
    static_assert(sizeof(Id) == 16 && std::is_trivially_copyable_v<Id>, "Field 0 of a row record is its 16-byte id");

    // "emptyValue" is the id that marks free rows and must not be used for a real one. layout() is
    // static, so it can run here before the engine exists.
    ColumnStore(std::filesystem::path path, std::uint32_t fragmentCapacity, const Id& emptyValue,
                ColumnStoreMigrationMode mode = ColumnStoreMigrationMode::purge)
        : m_engine(std::move(path), fragmentCapacity, toBytes(emptyValue), layout(), mode)
    {
    }

    // The handle of column N.
    template <std::size_t N>
    class Column {
    public:
        using T = ValueType<N>;
        using Traits = columnstore::ColumnTraits<T>;

        // The handle is just a pointer, cheap to make and copy, and must not outlive the store.
        explicit Column(ColumnStore& store) : m_store(&store) {}

        // Returns a copy, so assigning to the result changes nothing in the store; set() does
        // that.
        T operator[](std::uint64_t row) const
        {
            T value;
            get(row, value);
            return value;
        }
        // Reads into the caller's value; a variable-size value is read
        // straight into its buffer.
        void get(std::uint64_t row, T& value) const
        {
            // Held across the whole read, so that for a variable-size value the entry and the
            // contents it points to belong together.
            std::lock_guard lock(m_store->m_engine.mutex());
            rawGet(row, value);
        }
        void set(std::uint64_t row, const T& value) const
        {
            static_assert(N != 0, "Ids change only through allocation, release and defragmentation");
            std::lock_guard lock(m_store->m_engine.mutex());
            rawSet(row, value);
        }
        // Rows start, start + 1, ... into every place of the span.
        void readRange(std::uint64_t start, std::span<T> values) const
        {
            auto& engine = m_store->m_engine;
            if constexpr (!Traits::variable) {
                std::lock_guard lock(engine.mutex());
                engine.rawReadFixedRange(N, start, values.data(), values.size());
            } else {
                // Entries are read in batches of at most one fragment's rows, which bounds this
                // buffer. With a capacity of 1000, 2500 values take batches of 1000, 1000 and 500.
                // An empty span reads nothing.
                std::vector<columnstore::DynamicEntry> entries(
                    std::min<std::size_t>(values.size(), engine.fragmentCapacity()));
                // One hold covers all batches, so no writer that takes the mutex can change rows
                // between them.
                std::lock_guard lock(engine.mutex());
                for (std::size_t done = 0; done < values.size();) {
                    std::size_t n = std::min(values.size() - done, entries.size());
                    engine.rawReadEntries(N, start + done, entries.data(), n);
                    for (std::size_t i = 0; i < n; ++i)
                        readValue(start + done + i, entries[i], values[done + i]);
                    done += n;
                }
            }
        }

        // For callers that hold the store's mutex.
        void rawGet(std::uint64_t row, T& value) const
        {
            // A fixed-size value is copied straight into the caller's object. A variable-size one
            // takes two steps: its entry in the column first, then the contents that entry
            // describes.
            auto& engine = m_store->m_engine;
            if constexpr (!Traits::variable)
                engine.rawReadFixed(N, row, &value);
            else
                readValue(row, engine.rawEntry(N, row), value);
        }
        void rawSet(std::uint64_t row, const T& value) const
        {
            auto& engine = m_store->m_engine;
            if constexpr (!Traits::variable)
                engine.rawWriteFixed(N, row, &value);
            else
                engine.rawWriteValue(N, row, Traits::bytes(value));
        }

    private:
        void readValue(std::uint64_t row, columnstore::DynamicEntry entry, T& value) const
        {
            auto& engine = m_store->m_engine;
            // The contents must be a whole number of items. With 4-byte items, 12 bytes give 3
            // elements, while 10 bytes give a warning and an empty value rather than an exception.
            if (entry.length % Traits::itemSize != 0) {
                columnStoreLog.warn("Dynamic entry has invalid size ({} bytes) for array element size {}", entry.length,
                                    Traits::itemSize);
                value.clear();
                return;
            }
            // The length comes from the file and decides how much the next line allocates, so the
            // check has to stay ahead of the resize.
            engine.rawCheckEntry(row, entry); // before allocating
            value.resize(entry.length / Traits::itemSize);
            engine.rawReadDynamic(row, entry, value.data());
        }

        ColumnStore* m_store;
    };

    template <std::size_t N>
    Column<N> column()
    {
        return Column<N>(*this);
    }

    std::uint64_t allocRow(const Id& key) { return m_engine.allocRow(toBytes(key)); }
    void deallocRow(std::uint64_t row) { m_engine.deallocRow(row); }
    // Allocates a row for the record's id and writes the record whole.
    std::uint64_t allocRecord(const Row& record) { return m_engine.allocRowWith(rowView(record)); }
    // Writes every field but the id in one hold of the mutex.
    void writeRecord(std::uint64_t row, const Row& record)
    {
        // Built before the mutex is taken, to keep the hold short. The views point into the
        // record, which must stay unchanged until the write is done.
        auto bytes = rowView(record);
        std::lock_guard lock(m_engine.mutex());
        m_engine.rawWriteRecord(row, bytes);
    }
    Row readRecord(std::uint64_t row)
    {
        Row record;
        std::lock_guard lock(m_engine.mutex());
        // The column number is a template argument, so the loop runs over compile-time indexes.
        // All fields, the id included, are read in one hold of the mutex, and the record cannot
        // mix the states before and after a writeRecord.
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<fieldCount>>([&](auto index) {
            column<decltype(index)::value>().rawGet(row, record.*Member<decltype(index)::value>::pointer);
        });
        return record;
    }

    void flush() { m_engine.flush(); }
    void flushNothrow() { m_engine.flushNothrow(); }
    void close() { m_engine.close(); }

    std::uint32_t fragmentCapacity() const { return m_engine.fragmentCapacity(); }
    std::uint32_t fragmentCount() const { return m_engine.fragmentCount(); }
    std::uint64_t maxIndex() const { return m_engine.maxIndex(); }
    std::uint64_t firstFree() const { return m_engine.firstFree(); }
    std::filesystem::path getFragmentPath(std::uint64_t index) const { return m_engine.getFragmentPath(index); }
    const std::filesystem::path& path() const { return m_engine.path(); }

    // (row, id) of every row below the first free one; non-zero stops.
    int forEachId(const std::function<int(std::uint64_t, const Id&)>& callback)
    {
        // Free rows in that range are reported too, with the empty id; forEachUsedRow leaves them
        // out.
        return m_engine.forEachId([&](std::uint64_t row, const columnstore::IdBytes& id) { return callback(row, fromBytes(id)); });
    }
    // Every used row in ascending order; non-zero stops.
    int forEachUsedRow(const std::function<int(std::uint64_t)>& callback)
    {
        const auto& empty = m_engine.emptyValue();
        // Returning 0 for a free row lets the walk go on to the next one. Ids are compared as
        // bytes, not with an operator of Id.
        return m_engine.forEachId([&](std::uint64_t row, const columnstore::IdBytes& id) { return id == empty ? 0 : callback(row); });
    }

    // Rows may change their numbers here, so row numbers kept elsewhere must be updated from
    // onMove, which receives an id and its row. onMove may be empty, but sortPredicate must hold a
    // function, as it is called without a test.
    bool defragment(const std::function<bool(const Id&, const Id&)>& sortPredicate,
                    const std::function<void(const Id&, std::uint64_t)>& onMove, const ColumnStoreProgress& onProgress = {})
    {
        return m_engine.defragment(
            [&](const columnstore::IdBytes& a, const columnstore::IdBytes& b) { return sortPredicate(fromBytes(a), fromBytes(b)); },
            [&](const columnstore::IdBytes& id, std::uint64_t row) {
                if (onMove)
                    onMove(fromBytes(id), row);
            },
            onProgress);
    }
    double computeFragmentationScore(const std::function<bool(const Id&, const Id&)>& sortPredicate = {})
    {
        // An empty predicate is passed on as empty. Wrapped in the lambda below it would look set
        // to the engine, and calling it would throw std::bad_function_call.
        if (!sortPredicate)
            return m_engine.computeFragmentationScore({});
        return m_engine.computeFragmentationScore(
            [&](const columnstore::IdBytes& a, const columnstore::IdBytes& b) { return sortPredicate(fromBytes(a), fromBytes(b)); });
    }
    bool defragmentDynamic(const ColumnStoreProgress& onProgress = {}) { return m_engine.defragmentDynamic(onProgress); }

    // Gives callers of rawGet and rawSet the mutex they must hold, through engine().mutex().
    columnstore::Engine& engine() { return m_engine; }

    // Per column the bytes it stores for the record: a fixed-size field's
    // own bytes, a variable-size field's contents. Valid while the record is.
    static std::array<std::string_view, fieldCount> rowView(const Row& record)
    {
        std::array<std::string_view, fieldCount> bytes;
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<fieldCount>>([&](auto index) {
            constexpr std::size_t I = decltype(index)::value;
            using T = ValueType<I>;
            // A reference, not a copy: the views must point into the record itself, since a local
            // copy would be gone when the lambda returns. A fixed-size field of 4 bytes gives a
            // view of those 4 bytes as they lie in memory.
            const T& value = record.*Member<I>::pointer;
            if constexpr (columnstore::ColumnTraits<T>::variable)
                bytes[I] = columnstore::ColumnTraits<T>::bytes(value);
            else
                bytes[I] = std::string_view(reinterpret_cast<const char*>(&value), sizeof(T));
        });
        return bytes;
    }

    // The column layout of the row record.
    static std::vector<columnstore::ColumnDefinition> layout()
    {
        std::vector<columnstore::ColumnDefinition> columns;
        // Goes through the members in the order that Member<N> uses, which is what makes the
        // engine's column N match field N. The column names are the field names, so renaming a
        // field also changes the layout given to the engine.
        boost::mp11::mp_for_each<Members>([&](auto member) {
            using T = typename MemberType<std::remove_cv_t<decltype(member.pointer)>>::type;
            columnstore::ColumnDefinition column;
            column.info.name = member.name;
            column.info.elementSize = columnstore::ColumnTraits<T>::elementSize;
            column.defaultBytes = columnstore::defaultBytes<T>();
            columns.push_back(std::move(column));
        });
        return columns;
    }

private:
    static columnstore::IdBytes toBytes(const Id& id)
    {
        columnstore::IdBytes bytes;
        std::memcpy(bytes.data(), &id, 16);
        return bytes;
    }
    static Id fromBytes(const columnstore::IdBytes& bytes)
    {
        Id id;
        std::memcpy(&id, bytes.data(), 16);
        return id;
    }
    columnstore::Engine m_engine;
};

} // namespace quillo
